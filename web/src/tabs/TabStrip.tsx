// The band at the top of the main window: Home, the open tabs and the New tab button.
import { House, Plus } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import type { TabId, TabsSnapshot } from "../desktop/types";
import { activateTab, reorderTabs, showNewTabMenu } from "../ipc/commands";
import { IS_MAC, IS_WINDOWS, stripInset, TAB_STRIP_HEIGHT } from "./constants";
import { dragRegion } from "./dragRegion";
import { reorderedIds } from "./reorder";
import { TabItem } from "./TabItem";
import { useWindowState } from "./useWindowState";
import "./tabs.css";

const WindowControls = lazy(() => import("./WindowControls"));

const ignore = () => undefined;

export interface TabStripProps {
  snapshot: TabsSnapshot;
  enabled: boolean;
}

export function TabStrip({ snapshot, enabled }: TabStripProps) {
  const { maximised, fullscreen } = useWindowState();
  const [dragged, setDragged] = useState<TabId | null>(null);
  const [dropTarget, setDropTarget] = useState<TabId | null>(null);

  const clearDrag = () => {
    setDragged(null);
    setDropTarget(null);
  };
  const dropOn = (target: TabId) => {
    const ids = reorderedIds(
      snapshot.tabs.map((tab) => tab.id),
      dragged,
      target,
    );
    if (!ids) return;
    clearDrag();
    reorderTabs(ids).catch(ignore);
  };

  return (
    <header
      className={enabled ? "tab-strip enabled" : "tab-strip"}
      style={{ height: TAB_STRIP_HEIGHT, paddingLeft: stripInset(IS_MAC, fullscreen) }}
      {...dragRegion}
    >
      {enabled && (
        <>
          <button
            type="button"
            className="strip-home"
            aria-label="Home"
            aria-current={snapshot.activeId === null ? "page" : undefined}
            onClick={() => activateTab(null).catch(ignore)}
          >
            <House size={16} aria-hidden="true" />
          </button>
          <div className="tab-list" {...dragRegion}>
            {snapshot.tabs.map((tab) => (
              <TabItem
                key={tab.id}
                tab={tab}
                active={tab.id === snapshot.activeId}
                dropTarget={tab.id === dropTarget}
                onDragStart={() => setDragged(tab.id)}
                onDragEnter={() => setDropTarget(tab.id)}
                onDragEnd={clearDrag}
                onDrop={() => dropOn(tab.id)}
              />
            ))}
            <button
              type="button"
              className="strip-new-tab"
              aria-label="New tab"
              onClick={(event) => showNewTabMenu(event.clientX, event.clientY).catch(ignore)}
            >
              <Plus size={16} aria-hidden="true" />
            </button>
          </div>
          <div className="strip-filler" {...dragRegion} />
        </>
      )}
      {IS_WINDOWS && !fullscreen && (
        <Suspense fallback={null}>
          <WindowControls maximised={maximised} />
        </Suspense>
      )}
    </header>
  );
}
