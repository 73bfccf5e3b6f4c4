// Runs the page scripts the program produced (page_scripts_integration_test.cpp) in jsdom
// pages and prints what each scenario observed, as JSON.
//   node page_scripts_harness.mjs SCRIPTS.json      (VEXARO_WEB_DIR: web/, for jsdom)
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.env.VEXARO_WEB_DIR, "package.json"));
const { JSDOM } = require("jsdom");
const scripts = JSON.parse(readFileSync(process.argv[2], "utf8"));

function page(url, html = "<!doctype html><body></body>") {
  return new JSDOM(html, { url, runScripts: "outside-only" }).window;
}

function storageOf(window) {
  const items = {};
  for (let i = 0; i < window.localStorage.length; i++) {
    const key = window.localStorage.key(i);
    items[key] = window.localStorage.getItem(key);
  }
  return items;
}

// A document-start script on a page: the flag, local storage and the translator it leaves.
function documentStart(script, url) {
  const window = page(url);
  window.eval(script);
  return {
    flag: window.__VEXARO_DESKTOP__ ?? null,
    storage: storageOf(window),
    translator: typeof window.Translator?.create === "function",
  };
}

// An Edit menu script with the focus on `focus`: the commands run and the keydowns seen.
function edit(script, focus) {
  const window = page(
    "https://editor.vexaro.test/",
    `<!doctype html><canvas id="canvas" tabindex="0"></canvas><input id="field">
     <div class="monaco-editor"><textarea id="monaco" class="inputarea"></textarea></div>`,
  );
  const seen = { commands: [], keys: [] };
  window.document.execCommand = (command) => seen.commands.push(command);
  window.document.addEventListener("keydown", (e) => {
    const { key, code, keyCode, which, ctrlKey, metaKey, bubbles, cancelable } = e;
    seen.keys.push({ on: e.target.id || "document", key, code, keyCode, which, ctrlKey, metaKey, bubbles, cancelable });
  });
  window.document.getElementById(focus).focus();
  window.eval(script);
  return seen;
}

const results = {
  seed: documentStart(scripts.seed, "https://editor.vexaro.test/scene"),
  seedOutside: documentStart(scripts.seed, "https://xvexaro.test/"),
  flag: documentStart(scripts.flag, "https://studio.partner.example/"),
  translator: documentStart(scripts.translator, "https://studio.partner.example/"),
  translatorOutside: documentStart(scripts.translator, "https://other.example/"),
  cut: edit(scripts.cut, "canvas"),
  copy: edit(scripts.copy, "field"),
  selectAll: edit(scripts.selectAll, "monaco"),
  mediaSilence: page("https://editor.vexaro.test/").eval(scripts.mediaSilence),
};
process.stdout.write(JSON.stringify(results));
