// Evaluated by the Edit menu's Cut and Copy in the focused page, wrapped as
//   (function(){const __VEXARO_EDIT_ACTION__="cut";
//     const __VEXARO_SHORTCUT__={"key":"x","code":"KeyX","keyCode":88};<this script>})();
// Where something is editable or selected the browser's own command runs; elsewhere the
// page gets the shortcut as if the keys had been pressed (canvas editors handle it).
import { EDITABLE_TEST_SCRIPT } from "./lib/editable";
import { quietly } from "./lib/quietly";
import { syntheticShortcut } from "./lib/shortcut";

quietly(() => {
  const focused = document.activeElement;
  const editable = focused !== null && EDITABLE_TEST_SCRIPT(focused);
  const selection = window.getSelection();
  const selected = selection !== null && selection.toString() !== "";
  if (editable || selected) {
    document.execCommand(__VEXARO_EDIT_ACTION__);
  } else {
    document.dispatchEvent(syntheticShortcut(__VEXARO_SHORTCUT__));
  }
});
