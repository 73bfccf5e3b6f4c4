// Evaluated in the main window's page after every change of the sign-in, wrapped as
//   (function(){const __VEXARO_MIRROR_KEY__="oidc.user:…";
//     const __VEXARO_MIRROR_RECORD__="{…}";<this script>})();
// The record is the signed-in user's compact JSON text, or null when nobody is signed in:
// the page's local storage then loses the key. The wrapped text carries tokens; the
// program never logs it.
import { quietly } from "./lib/quietly";

quietly(() => {
  if (__VEXARO_MIRROR_RECORD__ === null) window.localStorage.removeItem(__VEXARO_MIRROR_KEY__);
  else window.localStorage.setItem(__VEXARO_MIRROR_KEY__, __VEXARO_MIRROR_RECORD__);
});
