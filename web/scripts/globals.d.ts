// Names the injected scripts read but do not declare.
//
// The __VEXARO_…__ names of the build's settings are replaced at bundle time
// (tools/page-scripts.mjs). The others are constants the program declares around a
// script when it injects or evaluates it: (function(){const NAME=<JSON literal>;…})();
import type { ShortcutKeys } from "./lib/shortcut";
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

  // The edit scripts: the action word ("cut" or "copy") and the keys of the shortcut the
  // page is handed when nothing is editable or selected.
  const __VEXARO_EDIT_ACTION__: string;
  const __VEXARO_SHORTCUT__: ShortcutKeys;

  // The main window's copy of the signed-in user: its key, and the record's compact JSON
  // text or null when nobody is signed in.
  const __VEXARO_MIRROR_KEY__: string;
  const __VEXARO_MIRROR_RECORD__: string | null;

  // A preview page's file: its description, and its address relative to the page; both
  // null when the description could not be written.
  const __VEXARO_PREVIEW_FILE__: { fileName: string; filePath: string; fileSize: number } | null;
  const __VEXARO_PREVIEW_FILE_URL__: string | null;

  // An event for the page: its name, and its payload as a JSON value.
  const __VEXARO_EVENT__: string;
  const __VEXARO_EVENT_PAYLOAD__: unknown;

  interface Window {
    __VEXARO_DESKTOP__?: unknown;
    Translator?: unknown;
    __VEXARO_QUICKLOOK__?: unknown;
  }
}

export {};
