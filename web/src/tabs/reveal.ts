// Keeping the active tab in sight in a list that scrolls sideways.

export interface Span {
  left: number;
  right: number;
}

// How far to scroll `view` (the part of the list where tabs can be seen) so that all of
// `item` shows, moving as little as possible; an item wider than the view shows its start.
// Whole pixels, rounded outwards, so a tab at a fractional position is never left cut by
// a fraction.
export function scrollDeltaToReveal(view: Span, item: Span): number {
  if (item.left < view.left) return Math.floor(item.left - view.left);
  if (item.right > view.right) return Math.ceil(Math.min(item.right - view.right, item.left - view.left));
  return 0;
}

// Scrolls `list` so that the tab element with `activeId` shows whole, left of `newTab`
// (which stays at the list's visible right end while the tabs overflow).
export function revealTab(list: HTMLElement, activeId: number, newTab: HTMLElement | null): void {
  const tab = list.querySelector<HTMLElement>(`[data-tab-id="${activeId}"]`);
  if (!tab) return;
  const listBox = list.getBoundingClientRect();
  const tabBox = tab.getBoundingClientRect();
  const right = newTab ? Math.min(listBox.right, newTab.getBoundingClientRect().left) : listBox.right;
  const delta = scrollDeltaToReveal({ left: listBox.left, right }, tabBox);
  if (delta !== 0) list.scrollLeft += delta;
}
