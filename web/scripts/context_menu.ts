// Document start, every frame: no page context menu, except on text fields and editable
// content, where the system's menu (cut, copy, paste) stays.
import { quietly } from "./lib/quietly";

function allowsContextMenu(target: EventTarget | null): boolean {
  const element = target as (Partial<HTMLElement> & Partial<Element>) | null;
  if (!element) return false;
  if (element.isContentEditable === true) return true;
  return typeof element.closest === "function" && element.closest("input, textarea") !== null;
}

quietly(() => {
  window.addEventListener(
    "contextmenu",
    (event) => {
      quietly(() => {
        if (!allowsContextMenu(event.target)) event.preventDefault();
      });
    },
    true,
  );
});
