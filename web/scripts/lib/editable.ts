// EDITABLE_TEST_SCRIPT: whether the focused element takes text input itself.
export function EDITABLE_TEST_SCRIPT(element: Element): boolean {
  if ((element as HTMLElement).isContentEditable === true) return true;
  const tag = element.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}
