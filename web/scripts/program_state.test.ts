// @vitest-environment node
// The scripts through which the program hands a page its own state, as built and filled
// in the way the program fills them: the main page's copy of the signed-in user, a
// preview page's file description, the events a page listens to, and the wait for a
// drawn frame.
import { describe, expect, it } from "vitest";
import { JSDOM } from "jsdom";
import { builtScript, pageAt, wrapped } from "./test-support/page";

describe("mirror_session", () => {
  const KEY = 'oidc.user:https://auth.vexaro.test/realms/"q"\u2028:cli';

  it("stores the record under the key, and removes it when nobody is signed in", async () => {
    const dom = pageAt("https://localhost/index.html");
    const script = await builtScript("mirror_session");
    const record = JSON.stringify({ access_token: 'a"t</script>', expires_at: 9 });
    dom.window.eval(wrapped(script, { __VEXARO_MIRROR_KEY__: KEY, __VEXARO_MIRROR_RECORD__: record }));
    expect(dom.window.localStorage.getItem(KEY)).toBe(record);
    dom.window.eval(wrapped(script, { __VEXARO_MIRROR_KEY__: KEY, __VEXARO_MIRROR_RECORD__: null }));
    expect(dom.window.localStorage.getItem(KEY)).toBeNull();
  });

  it("throws nothing into a page without local storage", async () => {
    const dom = pageAt("https://localhost/index.html");
    Object.defineProperty(dom.window, "localStorage", {
      get() {
        throw new Error("storage is off");
      },
    });
    const script = wrapped(await builtScript("mirror_session"), { __VEXARO_MIRROR_KEY__: KEY, __VEXARO_MIRROR_RECORD__: "{}" });
    expect(() => dom.window.eval(script)).not.toThrow();
  });
});

describe("preview_info", () => {
  it.each([
    ["a path on the page's own origin", "/__previewed__/My%20Scan.ply", "vexaro-quicklook://preview/__previewed__/My%20Scan.ply"],
    ["an address elsewhere", "http://127.0.0.1:4000/media/abc/a.mp4", "http://127.0.0.1:4000/media/abc/a.mp4"],
  ])("describes the file with %s resolved against the page", async (_case, fileUrl, resolved) => {
    const dom = pageAt("vexaro-quicklook://preview/index.html");
    const file = { fileName: "My Scan.ply", filePath: "/tmp/My Scan.ply", fileSize: 1234 };
    dom.window.eval(wrapped(await builtScript("preview_info"), { __VEXARO_PREVIEW_FILE__: file, __VEXARO_PREVIEW_FILE_URL__: fileUrl }));
    expect(JSON.parse(JSON.stringify((dom.window as unknown as { __VEXARO_QUICKLOOK__: unknown }).__VEXARO_QUICKLOOK__))).toEqual({
      ...file,
      fileUrl: resolved,
    });
  });

  it("sets the global to null when the description could not be written", async () => {
    const dom = pageAt("vexaro-quicklook://preview/index.html");
    dom.window.eval(wrapped(await builtScript("preview_info"), { __VEXARO_PREVIEW_FILE__: null, __VEXARO_PREVIEW_FILE_URL__: null }));
    expect((dom.window as unknown as { __VEXARO_QUICKLOOK__: unknown }).__VEXARO_QUICKLOOK__).toBeNull();
  });
});

describe("event_delivery", () => {
  const PAYLOAD = { title: 'a"b\\c</script>\u2028\u2029\'', n: [1, null, true] };

  it("hands the event to the bridge as it was sent", async () => {
    const dom = pageAt("https://localhost/index.html");
    const delivered: unknown[] = [];
    (dom.window as unknown as Window).__VEXARO_IPC_DELIVER__ = (event, payload) => delivered.push([event, payload]);
    const script = wrapped(await builtScript("event_delivery"), { __VEXARO_EVENT__: "tabs://state", __VEXARO_EVENT_PAYLOAD__: PAYLOAD });
    dom.window.eval(script);
    expect(JSON.parse(JSON.stringify(delivered))).toEqual([["tabs://state", PAYLOAD]]);
  });

  it("does nothing in a page without the bridge", async () => {
    const dom = pageAt("https://localhost/index.html");
    const script = wrapped(await builtScript("event_delivery"), { __VEXARO_EVENT__: "x", __VEXARO_EVENT_PAYLOAD__: null });
    expect(() => dom.window.eval(script)).not.toThrow();
  });
});

describe("draw_wait", () => {
  it("answers true as a function's body, after two animation frames", async () => {
    const dom = new JSDOM("<!doctype html><html><body></body></html>", { runScripts: "outside-only", pretendToBeVisual: true });
    let frames = 0;
    const request = dom.window.requestAnimationFrame.bind(dom.window);
    dom.window.requestAnimationFrame = (callback) => request((time) => (frames++, callback(time)));
    const body = await builtScript("draw_wait");
    const answer = await (dom.window.eval(`(function(){${body}\n})`) as () => Promise<unknown>)();
    expect(answer).toBe(true);
    expect(frames).toBe(2);
  });
});
