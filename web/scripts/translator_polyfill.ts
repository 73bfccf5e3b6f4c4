// Document start, top frame: supplies the translation API (window.Translator) to product
// pages that have none; they turn their automatic translation on only when it exists.
// Injected wrapped as (function(){const __VEXARO_TAB_ORIGINS__=[…];<this script>})();
import { pagePassesGate } from "./lib/gate";
import { quietly } from "./lib/quietly";
import { createTranslatorApi } from "./lib/translator/api";
import { importPinnedLibrary, pageLoaderTools } from "./lib/translator/loader";

quietly(() => {
  if (!pagePassesGate() || window.Translator) return;
  const tools = pageLoaderTools();
  const base = "https://" + __VEXARO_TRANSLATOR_CDN_HOST__;
  const api = createTranslatorApi(() => importPinnedLibrary(base, __VEXARO_TRANSLATOR_FILES__, tools));
  window.Translator = api;
});
