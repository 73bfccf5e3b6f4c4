// Document start, every frame: Backspace never navigates back; in fields and editable
// content it edits as usual.
import { quietly } from "./lib/quietly";

function editsText(target: EventTarget | null): boolean {
  const element = target as (Partial<HTMLElement> & Partial<Element>) | null;
  if (!element) return false;
  if (element.isContentEditable === true) return true;
  return typeof element.closest === "function" && element.closest("input, textarea, select") !== null;
}

quietly(() => {
  window.addEventListener(
    "keydown",
    (event) => {
      quietly(() => {
        if (event.key === "Backspace" && !editsText(event.target)) event.preventDefault();
      });
    },
    true,
  );
});
