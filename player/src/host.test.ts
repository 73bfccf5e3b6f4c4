import { describe, expect, it, vi } from "vitest";
import { connectHost, MAX_MESSAGE_LENGTH, readPreviewedFile } from "./host";

const launcherPage = "vexaro-quicklook://preview/";

describe("reading the host's description", () => {
  it("takes the launcher's form: a path resolved against the page", () => {
    // What the launcher's document-start script leaves behind.
    const win = {
      location: { href: launcherPage },
      __VEXARO_QUICKLOOK__: {
        fileName: "My Scan.ply",
        filePath: "/tmp/My Scan.ply",
        fileSize: 1234,
        fileUrl: new URL("/__previewed__/My%20Scan.ply", launcherPage).href,
      },
    };
    expect(readPreviewedFile(win)).toEqual({
      fileName: "My Scan.ply",
      filePath: "/tmp/My Scan.ply",
      fileSize: 1234,
      fileUrl: "vexaro-quicklook://preview/__previewed__/My%20Scan.ply",
    });
  });

  it.each([
    ["absolute on the scheme", "vexaro-quicklook://preview/__previewed__/a%23b.glb", "vexaro-quicklook://preview/__previewed__/a%23b.glb"],
    ["a path", "/__previewed__/a.glb", "vexaro-quicklook://preview/__previewed__/a.glb"],
    ["relative", "../files/a.glb", "vexaro-quicklook://preview/files/a.glb"],
    ["on the media origin", "http://127.0.0.1:40123/Xk3/clip.mp4", "http://127.0.0.1:40123/Xk3/clip.mp4"],
  ])("an address %s", (_label, fileUrl, resolved) => {
    const file = readPreviewedFile({ location: { href: launcherPage }, __VEXARO_QUICKLOOK__: { fileUrl, fileName: "a", fileSize: 1, filePath: "/a" } });
    expect(file?.fileUrl).toBe(resolved);
  });

  it.each([
    ["absent", undefined],
    ["null (the previewer could not describe the file)", null],
    ["a string", "file.glb"],
    ["without an address", { fileName: "a.glb", fileSize: 3 }],
    ["with an empty address", { fileName: "a.glb", fileUrl: "" }],
    ["with an address that is not text", { fileName: "a.glb", fileUrl: 7 }],
    ["with an address that does not parse", { fileName: "a.glb", fileUrl: "http://[oops/" }],
  ])("nothing to show when the description is %s", (_label, description) => {
    expect(readPreviewedFile({ location: { href: launcherPage }, __VEXARO_QUICKLOOK__: description })).toBeNull();
  });

  it.each([
    ["a missing name comes from the address", { fileUrl: "/__previewed__/caf%C3%A9.glb" }, { fileName: "café.glb" }],
    ["a name-less address gives \"file\"", { fileUrl: "/" }, { fileName: "file" }],
    ["a bad escape in the address stays as it is", { fileUrl: "/__previewed__/100%25%zz.glb" }, { fileName: "100%25%zz.glb" }],
    ["a negative size is unknown", { fileUrl: "/x.glb", fileSize: -5 }, { fileSize: 0 }],
    ["a size as text is unknown", { fileUrl: "/x.glb", fileSize: "12" }, { fileSize: 0 }],
    ["an infinite size is unknown", { fileUrl: "/x.glb", fileSize: Infinity }, { fileSize: 0 }],
    ["a path that is not text is empty", { fileUrl: "/x.glb", filePath: 5 }, { filePath: "" }],
  ])("%s", (_label, description, expected) => {
    expect(readPreviewedFile({ location: { href: launcherPage }, __VEXARO_QUICKLOOK__: description })).toMatchObject(expected);
  });
});

describe("posting to the host", () => {
  const withHandler = (postMessage: (body: unknown) => unknown) => ({
    location: { href: launcherPage },
    webkit: { messageHandlers: { quicklook: { postMessage } } },
  });

  it("posts the four kinds to the quicklook handler", () => {
    const postMessage = vi.fn();
    const host = connectHost(withHandler(postMessage));
    host.post({ type: "booted" });
    host.post({ type: "ready" });
    host.post({ type: "error", message: "Could not read a.glb" });
    host.log("warn", "slow");
    expect(postMessage.mock.calls.map(([body]) => body)).toEqual([
      { type: "booted" },
      { type: "ready" },
      { type: "error", message: "Could not read a.glb" },
      { type: "log", level: "warn", message: "slow" },
    ]);
  });

  it("cuts long messages", () => {
    const postMessage = vi.fn();
    connectHost(withHandler(postMessage)).log("log", "x".repeat(MAX_MESSAGE_LENGTH + 50));
    expect((postMessage.mock.calls[0][0] as { message: string }).message).toHaveLength(MAX_MESSAGE_LENGTH);
  });

  it.each([
    ["no webkit object (a launcher tab)", { location: { href: launcherPage } }],
    ["no handlers", { location: { href: launcherPage }, webkit: {} }],
    ["another handler only", { location: { href: launcherPage }, webkit: { messageHandlers: { other: { postMessage: vi.fn() } } } }],
    ["a handler that throws", withHandler(() => { throw new Error("gone"); })],
  ])("posting is silent with %s", (_label, win) => {
    const host = connectHost(win);
    expect(() => host.post({ type: "ready" })).not.toThrow();
  });

  it("finds a handler installed after the page connected", () => {
    const win: { location: { href: string }; webkit?: { messageHandlers: Record<string, { postMessage: (b: unknown) => void }> } } = {
      location: { href: launcherPage },
    };
    const host = connectHost(win);
    const postMessage = vi.fn();
    win.webkit = { messageHandlers: { quicklook: { postMessage } } };
    host.post({ type: "ready" });
    expect(postMessage).toHaveBeenCalledWith({ type: "ready" });
  });
});
