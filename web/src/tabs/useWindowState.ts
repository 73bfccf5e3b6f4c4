// Whether the window the page runs in is maximised or in full screen.
import { useEffect, useState } from "react";
import { askWindowState, useFirstCalls } from "../desktop/firstCalls";
import { onWindowResized } from "../ipc/window";

export interface WindowState {
  maximised: boolean;
  fullscreen: boolean;
}

const INITIAL: WindowState = { maximised: false, fullscreen: false };

export function useWindowState(): WindowState {
  const first = useFirstCalls();
  const [state, setState] = useState<WindowState>(INITIAL);
  useEffect(() => {
    let live = true;
    let latest = 0;
    const refresh = () => {
      const refreshId = ++latest;
      // The first refresh takes the answer to the start routine's question, when there is one.
      const answer = (refreshId === 1 ? first?.windowState.take() : null) ?? askWindowState();
      answer.then(
        ([maximised, fullscreen]) => {
          // Answers can arrive out of order: only the latest refresh counts.
          if (!live || refreshId !== latest) return;
          setState((previous) =>
            previous.maximised === maximised && previous.fullscreen === fullscreen ? previous : { maximised, fullscreen },
          );
        },
        () => undefined,
      );
    };
    refresh();
    const stop = onWindowResized(refresh);
    return () => {
      live = false;
      stop();
    };
    // `first` is the same for the page's whole life.
  }, []);
  return state;
}
