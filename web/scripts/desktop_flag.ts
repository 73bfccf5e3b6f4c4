// Document start, top frame: marks a product page as running inside the desktop shell.
// Injected wrapped as (function(){const __VEXARO_TAB_ORIGINS__=[…];<this script>})();
import { pagePassesGate } from "./lib/gate";
import { quietly } from "./lib/quietly";

quietly(() => {
  if (pagePassesGate()) window.__VEXARO_DESKTOP__ = true;
});
