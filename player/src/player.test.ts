import { beforeEach, describe, expect, it, vi } from "vitest";
import { bandsExr, bandsPng, cubeGlb, ksplatFile, pyramidPly, splatPly, spzFile } from "../tools/make-fixtures.mjs";
import { type Open, ReadFailure, TooLarge } from "./fetchFile";
import { HEAD_BYTES, UnsupportedFile } from "./formats";
import type { Host, PlayerMessage, PreviewedFile } from "./host";
import { play, type Viewers } from "./player";
import { statusView } from "./status";

const file = (name: string, extra: Partial<PreviewedFile> = {}): PreviewedFile => ({
  fileName: name,
  fileUrl: `vexaro-quicklook://preview/__previewed__/${encodeURIComponent(name)}`,
  fileSize: 0,
  filePath: `/scans/${name}`,
  ...extra,
});

function fakeViewers(): Viewers & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    model: vi.fn(async (_c, bytes, format) => (calls.push(`model ${format} ${bytes.length}`), "model")),
    splat: vi.fn(async (_c, source, format) => (calls.push(`splat ${format} ${"stream" in source ? "stream" : source.bytes.length}`), "splats")),
    image: vi.fn(async (_c, url) => (calls.push(`image ${url.split(":")[0]}`), "image")),
    linearImage: vi.fn(async (_c, _b, format) => (calls.push(`linear ${format}`), "linear")),
    video: vi.fn(async (_c, url) => (calls.push(`video ${url.split(":")[0]}`), "video")),
  };
}

/** An opener that serves `bytes` as the file, announcing `size` (its length by default). */
function serving(bytes: Uint8Array, size = bytes.length) {
  return vi.fn<Open>(async () => ({
    head: bytes.subarray(0, HEAD_BYTES),
    size,
    readAll: async (limit) => {
      if (size > limit) throw new TooLarge(size, limit);
      return bytes;
    },
    stream: () =>
      new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(bytes);
          controller.close();
        },
      }),
    close: () => {},
  }));
}

let posted: PlayerMessage[];
let host: Host;
let stage: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = `<main id="stage"></main>
    <div id="status" hidden><p id="status-text"></p><progress id="status-progress" hidden></progress></div>`;
  stage = document.getElementById("stage") as HTMLElement;
  posted = [];
  host = { post: (m) => posted.push(m), log: (level, message) => posted.push({ type: "log", level, message }) };
  URL.createObjectURL = vi.fn(() => "blob:vexaro-quicklook://preview/1");
  URL.revokeObjectURL = vi.fn();
});

const run = (previewed: PreviewedFile | null, viewers: Viewers, open: Open = serving(new Uint8Array())) =>
  play({ file: previewed, host, stage, status: statusView(document), viewers, open });

const statusText = () => document.getElementById("status-text")!.textContent;
const outcomes = () => posted.filter((m) => m.type === "ready" || m.type === "error");

describe("choosing the viewer", () => {
  it.each([
    ["cube.glb", cubeGlb(), "model glb 2016"],
    ["Scan.PLY", pyramidPly(), `model ply ${pyramidPly().length}`],
    ["scan.ply", splatPly(10), "splat ply stream"],
    ["room.splat", new Uint8Array(64), "splat splat stream"],
    ["room.spz", spzFile(10), "splat spz stream"],
    ["room.ksplat", ksplatFile(10), "splat ksplat stream"],
    ["room.sog", new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0]), "splat sog 5"],
    ["sky.exr", bandsExr(), "linear exr"],
    ["photo.JPG", new Uint8Array([0xff, 0xd8, 0xff, 0xe0]), "image blob"],
    ["file", cubeGlb(), "model glb 2016"],
    ["file", bandsPng(), "image blob"],
  ])("%s is checked, read and shown", async (name, bytes, call) => {
    const viewers = fakeViewers();
    const open = serving(bytes);
    expect(await run(file(name), viewers, open)).toEqual({ type: "ready", description: expect.any(String) });
    expect(open).toHaveBeenCalledOnce();
    expect(viewers.calls).toEqual([call]);
    // A picture's copy behind its address is let go once it is shown.
    if (call === "image blob") expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:vexaro-quicklook://preview/1");
  });

  it("a video is played from its address, unread", async () => {
    const viewers = fakeViewers();
    const open = serving(new Uint8Array());
    await run(file("clip.mov"), viewers, open);
    expect(open).not.toHaveBeenCalled();
    expect(viewers.calls).toEqual(["video vexaro-quicklook"]);
  });

  it("the path's extension stands in for a lost name", async () => {
    const viewers = fakeViewers();
    await run(file("file", { filePath: "/scans/sc\uFFFDne.webm" }), viewers);
    expect(viewers.calls).toEqual(["video vexaro-quicklook"]);
  });
});

describe("what the host hears", () => {
  it("ready once, then a log line naming the file", async () => {
    await run(file("cube.glb"), fakeViewers(), serving(cubeGlb()));
    expect(posted[0]).toEqual({ type: "ready" });
    expect(posted[1]).toMatchObject({ type: "log", level: "log" });
    expect((posted[1] as { message: string }).message).toMatch(/^cube\.glb: model, shown in \d+ ms$/);
    expect(document.title).toBe("cube.glb");
    expect(document.getElementById("status")!.hidden).toBe(true);
  });

  it.each([
    ["no file", null, fakeViewers(), undefined, "No file was given to the player."],
    [
      "an unknown kind of file",
      file("notes.txt"),
      fakeViewers(),
      serving(new TextEncoder().encode("hello")),
      "notes.txt could not be shown: it is not a kind of file the player knows.",
    ],
    [
      "a file that cannot be read",
      file("cube.glb"),
      fakeViewers(),
      vi.fn<Open>(async () => {
        throw new ReadFailure("the file could not be read", "the host answered 404");
      }),
      "cube.glb could not be shown: the file could not be read (the host answered 404).",
    ],
    [
      "a viewer that refuses the file",
      file("cube.glb"),
      { ...fakeViewers(), model: vi.fn(async () => Promise.reject(new UnsupportedFile("the file holds no geometry"))) },
      serving(cubeGlb()),
      "cube.glb could not be shown: the file holds no geometry.",
    ],
    [
      "a viewer that fails",
      file("a.glb"),
      { ...fakeViewers(), model: vi.fn(async () => Promise.reject(new RangeError("Invalid typed array length: -4"))) },
      serving(cubeGlb()),
      "a.glb could not be shown: the model in it could not be read (Invalid typed array length: -4).",
    ],
    [
      "a PLY that is not one (a sparse file of zeros)",
      file("scan.ply"),
      fakeViewers(),
      serving(new Uint8Array(HEAD_BYTES), 3 * 1024 ** 3),
      'scan.ply could not be shown: it is not a PLY file (it does not begin with "ply").',
    ],
    [
      "a picture too large for the page",
      file("huge.png"),
      fakeViewers(),
      serving(bandsPng(), 3e9),
      "huge.png could not be shown: it is too large to preview (3.0 GB; at most 1.0 GB can be shown).",
    ],
    [
      "a .splat file too large for the page",
      file("huge.splat"),
      fakeViewers(),
      serving(new Uint8Array(HEAD_BYTES), 3 * 1024 ** 3),
      "huge.splat could not be shown: it holds too many splats to preview (its size makes 100,663,296; at most 16,777,216 can be shown).",
    ],
  ])("%s: one error, on screen too", async (_label, previewed, viewers, open, message) => {
    stage.append(document.createElement("canvas"));
    const outcome = await run(previewed, viewers as Viewers, open);
    expect(outcome).toEqual({ type: "error", message });
    expect(outcomes()).toEqual([{ type: "error", message }]);
    expect(statusText()).toBe(message);
    expect(document.getElementById("status")!.getAttribute("role")).toBe("alert");
    // A half-built view is taken down.
    expect(stage.childElementCount).toBe(0);
  });

  it("a file name with markup stays text", async () => {
    await run(file("<img src=x onerror=alert(1)>.txt"), fakeViewers(), serving(new Uint8Array(2)));
    expect(document.querySelector("#status img")).toBeNull();
    expect(statusText()).toContain("<img src=x");
  });
});

describe("progress while reading", () => {
  it("shows the share read, then hides the bar", async () => {
    const seen: (string | null)[] = [];
    const bar = () => document.getElementById("status-progress") as HTMLProgressElement;
    const open = vi.fn<Open>(async () => ({
      ...(await serving(cubeGlb(), 200)("", 0)),
      readAll: async (_limit, onProgress) => {
        onProgress?.(50, 200);
        seen.push(bar().hidden ? null : String(bar().value));
        onProgress?.(10, 0);
        seen.push(bar().hidden ? null : String(bar().value));
        return cubeGlb();
      },
    }));
    await run(file("cube.glb", { fileSize: 200 }), fakeViewers(), open);
    expect(open).toHaveBeenCalledWith(expect.stringContaining("cube.glb"), 200);
    expect(seen).toEqual(["0.25", null]);
    expect(bar().hidden).toBe(true);
  });
});

describe("loading a viewer's code while the file is read", () => {
  it.each([
    ["cube.glb", "model"],
    ["room.splat", "splat"],
    ["photo.png", "image"],
    ["sky.hdr", "hdr-image"],
    ["clip.mp4", "video"],
    // A PLY's first bytes tell mesh from splats; a name without an extension tells nothing.
    ["scan.ply", null],
    ["file", null],
  ])("%s: %s", async (name, kind) => {
    const viewers = fakeViewers();
    const order: string[] = [];
    viewers.prepare = vi.fn((k) => order.push(`prepare ${k}`));
    const open = vi.fn<Open>(async (...args) => (order.push("open"), serving(cubeGlb())(...args)));
    await run(file(name), viewers, open);
    if (kind === null) expect(viewers.prepare).not.toHaveBeenCalled();
    else expect(order[0]).toBe(`prepare ${kind}`);
  });
});
