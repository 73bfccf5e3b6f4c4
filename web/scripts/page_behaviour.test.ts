// @vitest-environment node
// The scripts that adjust browser behaviour in product pages (context menu, new-window
// links, Backspace) and the Edit menu's scripts, as built, in jsdom pages.
import type { JSDOM } from "jsdom";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { builtScript, editCommandScript, pageAt, selectAllScript } from "./test-support/page";

const PAGE = `<!doctype html><body>
  <input id="field"><textarea id="area"></textarea><select id="choice"><option>a</option></select>
  <div id="editable"><b id="inside">rich</b></div>
  <img id="picture" alt=""><a id="plain-link" href="/docs">docs</a>
  <a id="blank" href="../launch?x=1" target="_blank"><span id="blank-label">open</span></a>
  <a id="mail" href="mailto:team@vexaro.test" target="_blank">mail</a>
  <a id="script-link" href="javascript:void(0)" target="_blank">js</a>
  <canvas id="canvas" tabindex="0"></canvas><p id="text">Some text</p>
  <div class="monaco-editor"><textarea id="monaco" class="inputarea"></textarea><input id="monaco-find"><div id="monaco-view" tabindex="0"></div></div>
</body>`;

async function page(...scripts: string[]): Promise<JSDOM> {
  const dom = pageAt("https://editor.vexaro.test/app/scene/", PAGE);
  for (const name of scripts) dom.window.eval(await builtScript(name));
  // jsdom has no isContentEditable; the page's editable region has it as a browser would.
  for (const id of ["editable", "inside"]) {
    Object.defineProperty(dom.window.document.getElementById(id)!, "isContentEditable", { value: true });
  }
  return dom;
}

function byId(dom: JSDOM, id: string): HTMLElement {
  return dom.window.document.getElementById(id)!;
}

// True when the page's default action was prevented.
function prevented(dom: JSDOM, id: string, event: Event): boolean {
  return !byId(dom, id).dispatchEvent(event);
}

describe("context menu", () => {
  const cases: [target: string, menu: boolean][] = [
    ["field", true],
    ["area", true],
    ["editable", true],
    ["inside", true],
    ["picture", false],
    ["plain-link", false],
    ["text", false],
    ["choice", false],
  ];
  it.each(cases)("on %s the menu opens: %s", async (id, menu) => {
    const dom = await page("context_menu");
    const event = new dom.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    expect(prevented(dom, id, event)).toBe(!menu);
  });
});

describe("Backspace", () => {
  const cases: [target: string, key: string, blocked: boolean][] = [
    ["area", "Backspace", false],
    ["field", "Backspace", false],
    ["choice", "Backspace", false],
    ["editable", "Backspace", false],
    ["text", "Backspace", true],
    ["canvas", "Backspace", true],
    ["text", "Delete", false],
  ];
  it.each(cases)("on %s, %s is blocked: %s", async (id, key, blocked) => {
    const dom = await page("backspace");
    const event = new dom.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    expect(prevented(dom, id, event)).toBe(blocked);
  });
});

describe("links to a new window", () => {
  const cases: [name: string, target: string, init: MouseEventInit, opened: string | null][] = [
    ["plain click, relative address", "blank", {}, "https://editor.vexaro.test/app/launch?x=1"],
    ["click on the link's content", "blank-label", {}, "https://editor.vexaro.test/app/launch?x=1"],
    ["with Meta held", "blank", { metaKey: true }, null],
    ["with Control held", "blank", { ctrlKey: true }, null],
    ["with Shift held", "blank", { shiftKey: true }, null],
    ["with Alt held", "blank", { altKey: true }, null],
    ["middle button", "blank", { button: 1 }, null],
    ["mail link", "mail", {}, null],
    ["javascript link", "script-link", {}, null],
    ["link in the same window", "plain-link", {}, null],
  ];
  it.each(cases)("%s", async (_name, id, init, opened) => {
    const dom = await page("blank_target");
    const open = vi.fn();
    dom.window.open = open;
    // The page's default (following the link) is observed last, then held back: jsdom
    // cannot navigate.
    let defaultPrevented: boolean | null = null;
    dom.window.addEventListener("click", (event) => {
      defaultPrevented = event.defaultPrevented;
      event.preventDefault();
    });
    byId(dom, id).dispatchEvent(new dom.window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
    expect(defaultPrevented).toBe(opened !== null);
    expect(open.mock.calls).toEqual(opened === null ? [] : [[opened, "_blank"]]);
  });
});

describe("Edit menu", () => {
  let cut: string;
  let copy: string;
  let selectAll: string;
  beforeAll(async () => {
    cut = await editCommandScript("cut", { key: "x", code: "KeyX", keyCode: 88 });
    copy = await editCommandScript("copy", { key: "c", code: "KeyC", keyCode: 67 });
    selectAll = await selectAllScript({ key: "a", code: "KeyA", keyCode: 65 });
  });

  interface Outcome {
    commands: string[];
    keys: { on: string; key: string; code: string; keyCode: number; which: number; ctrlKey: boolean; metaKey: boolean; bubbles: boolean; cancelable: boolean }[];
  }

  async function run(script: () => string, focus: string | null, select?: string): Promise<Outcome> {
    const dom = await page();
    const outcome: Outcome = { commands: [], keys: [] };
    dom.window.document.execCommand = (command: string) => {
      outcome.commands.push(command);
      return true;
    };
    dom.window.document.addEventListener("keydown", (event) => {
      const { key, code, keyCode, which, ctrlKey, metaKey, bubbles, cancelable } = event;
      const on = (event.target as Partial<Element>).id || "document";
      outcome.keys.push({ on, key, code, keyCode, which, ctrlKey, metaKey, bubbles, cancelable });
    });
    if (focus) byId(dom, focus).focus();
    if (select) {
      const range = dom.window.document.createRange();
      range.selectNodeContents(byId(dom, select));
      dom.window.getSelection()!.addRange(range);
    }
    dom.window.eval(script());
    return outcome;
  }

  const key = (on: string, k: string, code: string, keyCode: number) => ({
    on,
    key: k,
    code,
    keyCode,
    which: keyCode,
    ctrlKey: true,
    metaKey: false,
    bubbles: true,
    cancelable: true,
  });

  it("cuts and copies with the browser where something is editable or selected", async () => {
    expect(await run(() => cut, "field")).toEqual({ commands: ["cut"], keys: [] });
    expect(await run(() => copy, "area")).toEqual({ commands: ["copy"], keys: [] });
    expect(await run(() => copy, null, "text")).toEqual({ commands: ["copy"], keys: [] });
  });

  it("hands the page the shortcut elsewhere", async () => {
    expect(await run(() => cut, "canvas")).toEqual({ commands: [], keys: [key("document", "x", "KeyX", 88)] });
    expect(await run(() => copy, null)).toEqual({ commands: [], keys: [key("document", "c", "KeyC", 67)] });
  });

  it("selects all in a code editor through its own shortcut, elsewhere with the browser", async () => {
    expect(await run(() => selectAll, "monaco")).toEqual({ commands: [], keys: [key("monaco", "a", "KeyA", 65)] });
    expect(await run(() => selectAll, "monaco-view")).toEqual({ commands: [], keys: [key("monaco-view", "a", "KeyA", 65)] });
    expect(await run(() => selectAll, "monaco-find")).toEqual({ commands: ["selectAll"], keys: [] });
    expect(await run(() => selectAll, "field")).toEqual({ commands: ["selectAll"], keys: [] });
    expect(await run(() => selectAll, "canvas")).toEqual({ commands: ["selectAll"], keys: [] });
  });

  it("throws nothing into a page without execCommand", async () => {
    const dom = await page();
    byId(dom, "field").focus();
    Object.defineProperty(dom.window.document, "execCommand", {
      value: () => {
        throw new Error("forbidden");
      },
    });
    expect(() => dom.window.eval(cut)).not.toThrow();
  });
});
