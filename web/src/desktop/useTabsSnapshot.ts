// The program's tab list, kept current from its tabs://state events.
import { useEffect, useState } from "react";
import { getTabState, restoreTabs } from "../ipc/commands";
import { subscribe } from "../ipc/events";
import type { TabsSnapshot } from "./types";
import { useOncePerSignIn } from "./useOncePerSignIn";

export const EMPTY_SNAPSHOT: TabsSnapshot = { tabs: [], activeId: null };

function restoreSavedTabs(): void {
  restoreTabs().catch(() => undefined);
}

export function useTabsSnapshot(signedIn: boolean): TabsSnapshot {
  const [snapshot, setSnapshot] = useState<TabsSnapshot>(EMPTY_SNAPSHOT);

  useEffect(() => {
    let live = true;
    let eventsSeen = 0;
    // Listening starts before the question, so no change between the two is lost.
    const stop = subscribe<TabsSnapshot>("tabs://state", (next) => {
      eventsSeen += 1;
      setSnapshot(next);
    });
    // An answer overtaken by an event is older than what the strip shows: dropped.
    getTabState().then(
      (answer) => {
        if (live && eventsSeen === 0) setSnapshot(answer);
      },
      () => undefined,
    );
    return () => {
      live = false;
      stop();
    };
  }, []);

  // The program restores only while no tab is open, and announces the result itself.
  useOncePerSignIn(signedIn, restoreSavedTabs);

  return snapshot;
}
