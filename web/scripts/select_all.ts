// Evaluated by the Edit menu's Select All in the focused page, wrapped as
//   (function(){const __VEXARO_SHORTCUT__={"key":"a","code":"KeyA","keyCode":65};
//     <this script>})();
// A code editor (Monaco) selects its whole document only on its own shortcut; everything
// else takes the browser's selectAll.
import { EDITABLE_TEST_SCRIPT } from "./lib/editable";
import { quietly } from "./lib/quietly";
import { syntheticShortcut } from "./lib/shortcut";

function isMonacoInputArea(element: Element): boolean {
  const classes = element.classList;
  return classes !== undefined && (classes.contains("inputarea") || classes.contains("ime-text-area"));
}

quietly(() => {
  const focused = document.activeElement;
  const field = focused !== null && !isMonacoInputArea(focused) && EDITABLE_TEST_SCRIPT(focused);
  if (!field && focused !== null && focused.closest(".monaco-editor") !== null) {
    focused.dispatchEvent(syntheticShortcut(__VEXARO_SHORTCUT__));
    return;
  }
  document.execCommand("selectAll");
});
