// The program's tab list, kept current from its tabs://state events.
import { useEffect, useState } from "react";
import { restoreTabs } from "../ipc/commands";
import { onceAFrame } from "./onceAFrame";
import { openFeed, startTabsFeed, type TabsMessage, useFirstCalls } from "./firstCalls";
import type { TabsSnapshot } from "./types";
import { useOncePerSignIn } from "./useOncePerSignIn";

export const EMPTY_SNAPSHOT: TabsSnapshot = { tabs: [], activeId: null };

function restoreSavedTabs(): void {
  restoreTabs().catch(() => undefined);
}

// The snapshot the messages so far amount to: the latest event, else the answer. An
// answer overtaken by an event is older than the event, so it is dropped.
function latestSnapshot(messages: readonly TabsMessage[]): TabsSnapshot {
  const events = messages.filter((m) => m.kind === "event");
  if (events.length) return events[events.length - 1].snapshot;
  return messages.find((m) => m.kind === "answer")?.snapshot ?? EMPTY_SNAPSHOT;
}

export function useTabsSnapshot(signedIn: boolean): TabsSnapshot {
  const first = useFirstCalls();
  const [snapshot, setSnapshot] = useState<TabsSnapshot>(() => latestSnapshot(openFeed(first?.tabs)?.peek() ?? []));

  useEffect(() => {
    const early = openFeed(first?.tabs);
    const feed = early ?? startTabsFeed();
    // A tab opening sends several snapshots in a burst: the strip is drawn once a frame,
    // with the latest.
    const drawn = onceAFrame(setSnapshot);
    let eventsSeen = 0;
    const detach = feed.attach((message) => {
      if (message.kind === "event") {
        eventsSeen += 1;
        drawn.push(message.snapshot);
      } else if (eventsSeen === 0) {
        setSnapshot(message.snapshot);
      }
    });
    return () => {
      detach?.();
      drawn.cancel();
      if (!early) feed.close();
    };
    // `first` is the same for the page's whole life.
  }, []);

  // The program restores only while no tab is open, and announces the result itself.
  useOncePerSignIn(signedIn, restoreSavedTabs);

  return snapshot;
}
