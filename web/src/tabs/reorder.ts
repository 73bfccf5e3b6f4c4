import type { TabId } from "../desktop/types";

// The tab order after dropping `dragged` on `target`: the dragged tab goes immediately
// before the target. Null when there is nothing to send (no drag, or a drop on itself).
export function reorderedIds(ids: readonly TabId[], dragged: TabId | null, target: TabId): TabId[] | null {
  if (dragged === null || dragged === target) return null;
  const rest = ids.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  if (at < 0) return null;
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}
