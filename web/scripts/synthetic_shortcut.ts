// The synthetic shortcut as an expression. The program declares the values around it and
// reads the event back:
//   (function(){const __VEXARO_SHORTCUT_KEY__="x";const __VEXARO_SHORTCUT_CODE__="KeyX";
//     const __VEXARO_SHORTCUT_KEY_CODE__=88;let __VEXARO_SHORTCUT_EVENT__;<this script>
//     return __VEXARO_SHORTCUT_EVENT__;})()
import { syntheticShortcut } from "./lib/shortcut";

__VEXARO_SHORTCUT_EVENT__ = syntheticShortcut(
  __VEXARO_SHORTCUT_KEY__,
  __VEXARO_SHORTCUT_CODE__,
  __VEXARO_SHORTCUT_KEY_CODE__,
);
