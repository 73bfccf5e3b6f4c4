// The band at the top of the main window: Home, the open tabs and the New tab button.
import { House, Plus } from "lucide-react";
import { lazy, Suspense, useLayoutEffect, useRef, useState } from "react";
import type { TabId, TabsSnapshot } from "../desktop/types";
import { activateTab, reorderTabs, showNewTabMenu } from "../ipc/commands";
import { IS_MAC, IS_WINDOWS, stripInset, TAB_STRIP_HEIGHT } from "./constants";
import { dragRegion } from "./dragRegion";
import { reorderedIds } from "./reorder";
import { revealTab } from "./reveal";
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
  const list = useRef<HTMLDivElement>(null);
  const newTab = useRef<HTMLButtonElement>(null);
  const { activeId } = snapshot;
  const tabIds = snapshot.tabs.map((tab) => tab.id).join(",");

  // The active tab is brought whole into sight whenever it may have left it: another tab
  // became active, tabs were opened or closed around it, or the list changed width.
  useLayoutEffect(() => {
    const element = list.current;
    if (!enabled || !element || activeId === null) return;
    const reveal = () => revealTab(element, activeId, newTab.current);
    reveal();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reveal);
    resized?.observe(element);
    window.addEventListener("resize", reveal);
    return () => {
      resized?.disconnect();
      window.removeEventListener("resize", reveal);
    };
  }, [enabled, activeId, tabIds]);

  // The wheel's usual up and down moves the list sideways (it has no scroll bar).
  useLayoutEffect(() => {
    const element = list.current;
    if (!enabled || !element) return;
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      if (element.scrollWidth <= element.clientWidth) return;
      event.preventDefault();
      element.scrollLeft += event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 40 : event.deltaY;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [enabled]);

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
          <div className="tab-list" ref={list} {...dragRegion}>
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
              ref={newTab}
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
