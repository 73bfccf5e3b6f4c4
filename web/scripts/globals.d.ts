// Names the injected scripts read but do not declare.
//
// The __VEXARO_…__ names of the build's settings are replaced at bundle time
// (tools/page-scripts.mjs). The others are constants the program declares around a
// script when it injects or evaluates it: (function(){const NAME=<JSON literal>;…})();
import type { TranslatorFiles } from "./lib/translator/loader";

declare global {
  // The platform's own web domain (lower case, no leading dot).
  const __VEXARO_PLATFORM_DOMAIN__: string;
  // Loopback and private-network hosts may act as product pages.
  const __VEXARO_DEVELOPER_HOSTS__: boolean;
  // Host of the package CDN the translation library comes from.
  const __VEXARO_TRANSLATOR_CDN_HOST__: string;
  // The library's files on that CDN with their pinned SHA-256 digests.
  const __VEXARO_TRANSLATOR_FILES__: TranslatorFiles;

  // Origins of the registered "tab" products when the webview was built.
  const __VEXARO_TAB_ORIGINS__: readonly string[];

  // The seeded user: local-storage key and the record's compact JSON text.
  const __VEXARO_SEED_KEY__: string;
  const __VEXARO_SEED_RECORD__: string;
  // The key of the record to remove, when the webview was built while nobody was signed in.
  const __VEXARO_SIGNED_OUT_KEY__: string | null;

  // The synthetic shortcut: its key, code and keyCode in; the new event out.
  const __VEXARO_SHORTCUT_KEY__: string;
  const __VEXARO_SHORTCUT_CODE__: string;
  const __VEXARO_SHORTCUT_KEY_CODE__: number;
  var __VEXARO_SHORTCUT_EVENT__: KeyboardEvent | undefined;

  // The edit scripts: the action word ("cut" or "copy") and a function that creates the
  // synthetic shortcut event.
  const __VEXARO_EDIT_ACTION__: string;
  const __VEXARO_SHORTCUT__: () => Event;

  interface Window {
    __VEXARO_DESKTOP__?: unknown;
    Translator?: unknown;
  }
}

export {};
