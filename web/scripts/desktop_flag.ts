// Document start, top frame: marks a product page as running inside the desktop shell.
// Injected wrapped as
//   (function(){const __VEXARO_TAB_ORIGINS__=[…];const __VEXARO_SIGNED_OUT_KEY__=…;<this script>})();
// where the key is that of the signed-in user's record (a text) when the webview was built
// while nobody was signed in, else null. A record left under it by an earlier sign-in is
// removed, so that no tokens stay behind in the page's storage after a sign-out.
import { pagePassesGate } from "./lib/gate";
import { quietly } from "./lib/quietly";

quietly(() => {
  if (!pagePassesGate()) return;
  window.__VEXARO_DESKTOP__ = true;
  if (typeof __VEXARO_SIGNED_OUT_KEY__ === "string") window.localStorage.removeItem(__VEXARO_SIGNED_OUT_KEY__);
});
