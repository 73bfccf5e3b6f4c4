// @vitest-environment node
// The bridge is tested as the program injects it: the built text, wrapped with a key,
// run at the start of a fresh document whose WebKit message handler is a fake.
import { JSDOM, VirtualConsole, type DOMWindow } from "jsdom";
import { beforeAll, describe, expect, it } from "vitest";
import { bundlePageScript } from "../tools/page-scripts.mjs";
import type { IpcEvent, VexaroIpc } from "../src/ipc/types";

const KEY = "3f9a0c41d2e87b65a1c4f0e9d8b7a6c5b4a39281706f5e4d3c2b1a0f9e8d7c6b";

let bridgeText: string;
beforeAll(async () => {
  bridgeText = await bundlePageScript("bridge");
});

interface Post {
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (post: Post, window: DOMWindow) => unknown;

interface Page {
  window: DOMWindow;
  ipc: VexaroIpc;
  posts: Post[];
  rawPosts: string[];
  errors: unknown[][];
  deliver: (event: string, payload: unknown) => void;
}

// Resolves every post with what `answer` returns; a thrown value becomes a rejection of
// the post itself, as WebKit does when the native side fails the message. `webkit`
// replaces the fake message handler with the given window.webkit value, or none.
function loadPage(
  answer: Answer = () => "onull",
  webkit: { value: unknown } | null = null,
  fetchReply?: (url: string, init: RequestInit) => Promise<unknown>,
): Page {
  const errors: unknown[][] = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("error", (...args: unknown[]) => errors.push(args));
  const dom = new JSDOM("<!doctype html><html><body></body></html>", {
    url: "https://localhost/",
    runScripts: "outside-only",
    virtualConsole,
  });
  const window = dom.window;
  const posts: Post[] = [];
  const rawPosts: string[] = [];
  if (webkit === null) {
    const vexaroIpc = {
      postMessage(message: string): Promise<unknown> {
        rawPosts.push(message);
        const post = JSON.parse(message) as Post;
        posts.push(post);
        try {
          return Promise.resolve(answer(post, window));
        } catch (error) {
          return Promise.reject(error);
        }
      },
    };
    Object.assign(window, { webkit: { messageHandlers: { vexaroIpc } } });
  } else if (webkit.value !== undefined) {
    Object.assign(window, { webkit: webkit.value });
  }
  if (fetchReply) Object.assign(window, { fetch: fetchReply });
  window.eval(`(function(){const __VEXARO_BRIDGE_KEY__=${JSON.stringify(KEY)};${bridgeText}})();`);
  const w = window as unknown as Window;
  return {
    window,
    ipc: w.__VEXARO_IPC__ as VexaroIpc,
    posts,
    rawPosts,
    errors,
    deliver: (event, payload) => w.__VEXARO_IPC_DELIVER__?.(event, payload),
  };
}

async function outcome(promise: Promise<unknown>): Promise<{ resolved?: unknown; rejected?: unknown }> {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}

describe("invoke", () => {
  it("posts the key, the command and the arguments as JSON text", async () => {
    const page = loadPage();
    await page.ipc.invoke("tab_state");
    await page.ipc.invoke("activate_tab", { id: null });
    expect(page.posts).toEqual([
      { key: KEY, cmd: "tab_state", args: {} },
      { key: KEY, cmd: "activate_tab", args: { id: null } },
    ]);
  });

  const bytes = (w: DOMWindow) => new w.Uint8Array([1, 2, 250]);
  it.each<[string, Answer, { resolved?: unknown; rejected?: unknown }]>([
    ["JSON result", () => 'o{"tabs":[],"activeId":null}', { resolved: { tabs: [], activeId: null } }],
    ["JSON text with non-ASCII and member order", () => 'o{"b":"é","a":1}', { resolved: { b: "é", a: 1 } }],
    ["null result", () => "onull", { resolved: null }],
    ["error text", () => "eCommand sign_in not allowed by ACL", { rejected: "Command sign_in not allowed by ACL" }],
    ["empty error text", () => "e", { rejected: "" }],
    ["Uint8Array", (_, w) => bytes(w), { resolved: new Uint8Array([1, 2, 250]) }],
    ["ArrayBuffer", (_, w) => bytes(w).buffer, { resolved: new Uint8Array([1, 2, 250]) }],
    ["post rejected with an Error", (_, w) => { throw new w.Error("handler failed"); }, { rejected: "handler failed" }],
    ["post rejected with a string", () => { throw "plain"; }, { rejected: "plain" }],
    ["reply of an unknown kind", () => "x{}", { rejected: "Invalid reply from the command channel" }],
    ["result that is not JSON", () => "o{", { rejected: "Invalid reply from the command channel" }],
    ["no reply value", () => undefined, { rejected: "Invalid reply from the command channel" }],
  ])("decodes a reply: %s", async (_name, answer, expected) => {
    const page = loadPage(answer);
    const result = await outcome(page.ipc.invoke("cmd"));
    if ("resolved" in expected && expected.resolved instanceof Uint8Array) {
      expect(result.resolved).toBeInstanceOf(page.window.Uint8Array);
      expect(Array.from(result.resolved as Uint8Array)).toEqual(Array.from(expected.resolved));
    } else {
      expect(result).toEqual(expected);
    }
    if ("rejected" in result) expect(typeof result.rejected).toBe("string");
  });

  it.each<[string, (url: string) => Promise<unknown>, { resolved?: number[]; rejected?: string }]>([
    ["raw bytes fetched once by their token", async () => ({ ok: true, arrayBuffer: async () => new Uint8Array([1, 2, 250]).buffer }),
      { resolved: [1, 2, 250] }],
    ["a token the program no longer holds", async () => { throw new TypeError("Load failed"); },
      { rejected: "Invalid reply from the command channel" }],
    ["an answer that is not a success", async () => ({ ok: false, arrayBuffer: async () => new ArrayBuffer(0) }),
      { rejected: "Invalid reply from the command channel" }],
    ["a body that breaks off", async () => ({ ok: true, arrayBuffer: async () => { throw new TypeError("aborted"); } }),
      { rejected: "Invalid reply from the command channel" }],
  ])("decodes a byte reply: %s", async (_name, fetchReply, expected) => {
    const urls: string[] = [];
    const page = loadPage(() => "btoken123", null, (url) => {
      urls.push(url);
      return fetchReply(url);
    });
    const result = await outcome(page.ipc.invoke("translation_model"));
    expect(urls).toEqual(["vexaro-ipc://reply/token123"]);
    if (expected.resolved) {
      expect(result.resolved).toBeInstanceOf(page.window.Uint8Array);
      expect(Array.from(result.resolved as Uint8Array)).toEqual(expected.resolved);
    } else {
      expect(result).toEqual(expected);
    }
  });

  it("keeps JSON member order of a result", async () => {
    const page = loadPage(() => 'o{"z":1,"a":2,"m":3}');
    expect(Object.keys((await page.ipc.invoke("cmd")) as object)).toEqual(["z", "a", "m"]);
  });

  it("rejects arguments that have no JSON form without posting", async () => {
    const page = loadPage();
    const result = await outcome(page.ipc.invoke("cmd", (() => 1) as unknown as object));
    expect(typeof result.rejected).toBe("string");
    expect(page.posts).toEqual([]);
  });
});

describe("listen and events", () => {
  it("registers and posts the listen before a later invoke is posted", () => {
    const page = loadPage(() => new Promise(() => {}));
    const seen: IpcEvent[] = [];
    void page.ipc.listen("tabs://state", (e) => seen.push(e));
    void page.ipc.invoke("tab_state");
    expect(page.posts.map((p) => [p.cmd, p.args])).toEqual([
      ["plugin:event|listen", { event: "tabs://state", handler: 1 }],
      ["tab_state", {}],
    ]);
    // The native side has not answered yet; an event already reaches the handler.
    page.deliver("tabs://state", { tabs: [] });
    expect(seen).toEqual([{ event: "tabs://state", id: 1, payload: { tabs: [] } }]);
  });

  it("delivers an event to that event's handlers only, each with its own id", async () => {
    const page = loadPage();
    const seen: [string, IpcEvent][] = [];
    await page.ipc.listen("a", (e) => seen.push(["first", e]));
    await page.ipc.listen("b", (e) => seen.push(["other", e]));
    await page.ipc.listen("a", (e) => seen.push(["second", e]));
    page.deliver("a", { n: 1 });
    page.deliver("c", { n: 2 });
    expect(seen).toEqual([
      ["first", { event: "a", id: 1, payload: { n: 1 } }],
      ["second", { event: "a", id: 3, payload: { n: 1 } }],
    ]);
  });

  it("keeps delivering when a handler throws, and reports the failure", async () => {
    const page = loadPage();
    const seen: string[] = [];
    await page.ipc.listen("a", () => {
      throw new Error("handler bug");
    });
    await page.ipc.listen("a", () => seen.push("second"));
    page.deliver("a", null);
    expect(seen).toEqual(["second"]);
    expect(page.errors).toHaveLength(1);
    expect(String(page.errors[0].at(-1))).toContain("handler bug");
  });

  it("stops delivering after the unlisten function is called", async () => {
    const page = loadPage();
    const seen: unknown[] = [];
    const stop = await page.ipc.listen("a", (e) => seen.push(e.payload));
    page.deliver("a", 1);
    await stop();
    page.deliver("a", 2);
    expect(seen).toEqual([1]);
    expect(page.posts.at(-1)).toEqual({ key: KEY, cmd: "plugin:event|unlisten", args: { event: "a", eventId: 1 } });
  });

  it("does not call a handler that an earlier handler of the same delivery removed", async () => {
    const page = loadPage();
    const seen: string[] = [];
    let stopSecond: () => void = () => {};
    await page.ipc.listen("a", () => {
      seen.push("first");
      stopSecond();
    });
    stopSecond = await page.ipc.listen("a", () => seen.push("second"));
    page.deliver("a", null);
    expect(seen).toEqual(["first"]);
  });

  it("removes the handler and rejects with the text when the program refuses the listen", async () => {
    const message = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    const page = loadPage((post) => (post.cmd === "plugin:event|listen" ? "e" + message : "onull"));
    const seen: unknown[] = [];
    const pending = page.ipc.listen("bad name", (e) => seen.push(e));
    expect(await outcome(pending)).toEqual({ rejected: message });
    page.deliver("bad name", 1);
    expect(seen).toEqual([]);
  });
});

describe("globals", () => {
  it("adds exactly the two bridge globals to the window", () => {
    const plain = loadPage(undefined, { value: undefined }).window;
    const page = loadPage();
    const added = Object.getOwnPropertyNames(page.window).filter((n) => !(n in plain));
    expect(added.sort()).toEqual(["__VEXARO_IPC_DELIVER__", "__VEXARO_IPC__", "webkit"]);
  });

  it("cannot be replaced, extended or deleted by the page", () => {
    const page = loadPage();
    const { window, ipc } = page;
    const attempts = [
      "window.__VEXARO_IPC__ = {}",
      "delete window.__VEXARO_IPC__",
      "window.__VEXARO_IPC__.invoke = () => 1",
      "window.__VEXARO_IPC__.extra = 1",
      "Object.defineProperty(window, '__VEXARO_IPC__', { value: {} })",
      "window.__VEXARO_IPC_DELIVER__ = () => {}",
      "delete window.__VEXARO_IPC_DELIVER__",
    ];
    for (const attempt of attempts) {
      for (const mode of ['"use strict";', ""]) {
        try {
          window.eval(mode + attempt);
        } catch {
          // Refused with an exception (strict mode, defineProperty) or silently (sloppy mode).
        }
      }
    }
    const w = window as unknown as Window;
    expect(w.__VEXARO_IPC__).toBe(ipc);
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(Object.keys(ipc).sort()).toEqual(["invoke", "listen", "unlisten"]);
    expect(typeof w.__VEXARO_IPC_DELIVER__).toBe("function");
    for (const name of ["__VEXARO_IPC__", "__VEXARO_IPC_DELIVER__"]) {
      expect(Object.getOwnPropertyDescriptor(window, name)).toMatchObject({
        writable: false,
        enumerable: false,
        configurable: false,
      });
    }
  });

  it("never exposes the key to the page", async () => {
    const seenByToJSON: unknown[] = [];
    const page = loadPage();
    const { window, ipc } = page;
    // A page hook that sees every object JSON.stringify serialises.
    window.eval("Object.prototype.toJSON = function () { window.__seen = window.__seen || []; window.__seen.push(this); return this; }");
    await ipc.invoke("cmd", { nested: { a: 1 } });
    seenByToJSON.push(...(((window as unknown as { __seen?: unknown[] }).__seen ?? []) as unknown[]));
    window.eval("delete Object.prototype.toJSON");
    expect(page.rawPosts.at(-1)).toContain(KEY);

    const texts: string[] = [];
    for (const value of seenByToJSON) texts.push(JSON.stringify(value) ?? "");
    for (const name of Object.getOwnPropertyNames(window)) {
      let value: unknown;
      try {
        value = (window as unknown as Record<string, unknown>)[name];
      } catch {
        continue;
      }
      if (typeof value === "string") texts.push(value);
    }
    for (const fn of [ipc.invoke, ipc.listen, ipc.unlisten, (window as unknown as Window).__VEXARO_IPC_DELIVER__]) {
      texts.push(String(fn));
    }
    texts.push(window.document.documentElement.outerHTML);
    expect(texts.filter((t) => t.includes(KEY))).toEqual([]);
    expect(window.eval("typeof __VEXARO_BRIDGE_KEY__")).toBe("undefined");
  });

  it.each([
    ["no webkit object", undefined],
    ["no message handlers", {}],
    ["no vexaroIpc handler", { messageHandlers: {} }],
    ["a handler without postMessage", { messageHandlers: { vexaroIpc: {} } }],
  ])("installs nothing and does not throw with %s", (_name, webkit) => {
    const page = loadPage(undefined, { value: webkit });
    const w = page.window as unknown as Window;
    expect(w.__VEXARO_IPC__).toBeUndefined();
    expect(w.__VEXARO_IPC_DELIVER__).toBeUndefined();
    expect(page.errors).toEqual([]);
  });
});
