// Runs built page scripts the way the program does: the bundled text, wrapped in a
// function that declares the program's constants, in a fresh jsdom document.
import { JSDOM } from "jsdom";
import { bundlePageScript } from "../../tools/page-scripts.mjs";

export interface BuildSettings {
  platformDomain: string;
  developerHosts: boolean;
  translatorCdnHost: string;
}

export const TEST_SETTINGS: BuildSettings = {
  platformDomain: "vexaro.test",
  developerHosts: false,
  translatorCdnHost: "cdn.vexaro.test",
};

const bundles = new Map<string, Promise<string>>();

// The built text of a script, built once per name and settings.
export function builtScript(name: string, settings: BuildSettings = TEST_SETTINGS): Promise<string> {
  const key = name + JSON.stringify(settings);
  let text = bundles.get(key);
  if (!text) {
    text = bundlePageScript(name, settings) as Promise<string>;
    bundles.set(key, text);
  }
  return text;
}

// (function(){const NAME=<JSON>;…<text>})(); as the program wraps an injected script.
export function wrapped(text: string, constants: Record<string, unknown> = {}): string {
  const declarations = Object.entries(constants)
    .map(([name, value]) => `const ${name}=${JSON.stringify(value)};`)
    .join("");
  return `(function(){${declarations}${text}\n})();`;
}

export function pageAt(url: string, html = "<!doctype html><html><body></body></html>"): JSDOM {
  return new JSDOM(html, { url, runScripts: "outside-only" });
}

// The Edit menu's scripts as the program fills them in: the action word and the
// shortcut's keys.
export interface ShortcutKeys {
  key: string;
  code: string;
  keyCode: number;
}

export async function editCommandScript(action: string, shortcut: ShortcutKeys): Promise<string> {
  return wrapped(await builtScript("edit_command"), { __VEXARO_EDIT_ACTION__: action, __VEXARO_SHORTCUT__: shortcut });
}

export async function selectAllScript(shortcut: ShortcutKeys): Promise<string> {
  return wrapped(await builtScript("select_all"), { __VEXARO_SHORTCUT__: shortcut });
}
