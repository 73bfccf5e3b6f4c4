// Marks an element as a window drag region: a primary press directly on it (not on a
// child) moves the window, a double press toggles maximise.
import type { MouseEvent } from "react";
import { startDraggingWindow, toggleMaximizeWindow } from "../ipc/window";

function onDragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  const operation = event.detail === 2 ? toggleMaximizeWindow : startDraggingWindow;
  operation().catch(() => undefined);
}

export const dragRegion = {
  "data-drag-region": "",
  onMouseDown: onDragRegionMouseDown,
} as const;
