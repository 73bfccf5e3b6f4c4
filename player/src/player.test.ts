import { beforeEach, describe, expect, it, vi } from "vitest";
import { cubeGlb, pyramidPly, splatPly } from "../tools/make-fixtures.mjs";
import { ReadFailure } from "./fetchFile";
import { UnsupportedFile } from "./formats";
import type { Host, PlayerMessage, PreviewedFile } from "./host";
import { play, type PlayOptions, type Viewers } from "./player";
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
    splat: vi.fn(async (_c, bytes, format) => (calls.push(`splat ${format} ${bytes.length}`), "splats")),
    image: vi.fn(async (_c, url) => (calls.push(`image ${url.split(":")[0]}`), "image")),
    linearImage: vi.fn(async (_c, _b, format) => (calls.push(`linear ${format}`), "linear")),
    video: vi.fn(async (_c, url) => (calls.push(`video ${url.split(":")[0]}`), "video")),
  };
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
});

type Read = NonNullable<PlayOptions["read"]>;
const run = (previewed: PreviewedFile | null, viewers: Viewers, read: Read = vi.fn(async () => new Uint8Array())) =>
  play({ file: previewed, host, stage, status: statusView(document), viewers, read });

const statusText = () => document.getElementById("status-text")!.textContent;
const outcomes = () => posted.filter((m) => m.type === "ready" || m.type === "error");

describe("choosing the viewer", () => {
  it.each([
    ["cube.glb", cubeGlb(), "model glb 2016"],
    ["Scan.PLY", pyramidPly(), `model ply ${pyramidPly().length}`],
    ["scan.ply", splatPly(10), `splat ply ${splatPly(10).length}`],
    ["room.spz", new Uint8Array(5), "splat spz 5"],
    ["room.sog", new Uint8Array(5), "splat sog 5"],
    ["room.ksplat", new Uint8Array(5), "splat ksplat 5"],
    ["sky.exr", new Uint8Array(5), "linear exr"],
    ["file", cubeGlb(), "model glb 2016"],
  ])("%s is read and shown", async (name, bytes, call) => {
    const viewers = fakeViewers();
    const read = vi.fn(async () => bytes);
    expect(await run(file(name), viewers, read)).toMatchObject({ type: "ready" });
    expect(read).toHaveBeenCalledOnce();
    expect(viewers.calls).toEqual([call]);
  });

  it.each([
    ["photo.JPG", "image vexaro-quicklook"],
    ["clip.mov", "video vexaro-quicklook"],
  ])("%s is shown from its address, unread", async (name, call) => {
    const viewers = fakeViewers();
    const read = vi.fn(async () => new Uint8Array());
    await run(file(name), viewers, read);
    expect(read).not.toHaveBeenCalled();
    expect(viewers.calls).toEqual([call]);
  });

  it("a file recognised by its bytes is shown from them", async () => {
    const viewers = fakeViewers();
    URL.createObjectURL = vi.fn(() => "blob:vexaro-quicklook://preview/1");
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]);
    await run(file("file"), viewers, vi.fn(async () => png));
    expect(viewers.calls).toEqual(["image blob"]);
  });

  it("the path's extension stands in for a lost name", async () => {
    const viewers = fakeViewers();
    await run(file("file", { filePath: "/scans/sc\uFFFDne.webm" }), viewers);
    expect(viewers.calls).toEqual(["video vexaro-quicklook"]);
  });
});

describe("what the host hears", () => {
  it("ready once, then a log line naming the file", async () => {
    await run(file("cube.glb"), fakeViewers(), vi.fn(async () => cubeGlb()));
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
      vi.fn(async () => new TextEncoder().encode("hello")),
      "notes.txt is not a format the player can show.",
    ],
    [
      "a file that cannot be read",
      file("cube.glb"),
      fakeViewers(),
      vi.fn(async () => {
        throw new ReadFailure("the host answered 404");
      }),
      "Could not read cube.glb: the host answered 404.",
    ],
    [
      "a viewer that refuses the file",
      file("cube.glb"),
      { ...fakeViewers(), model: vi.fn(async () => Promise.reject(new UnsupportedFile("the file holds no geometry"))) },
      vi.fn(async () => cubeGlb()),
      "Could not show cube.glb: the file holds no geometry.",
    ],
    [
      "a viewer that fails",
      file("a.splat"),
      { ...fakeViewers(), splat: vi.fn(async () => Promise.reject(new RangeError("Invalid typed array length: -4"))) },
      vi.fn(async () => new Uint8Array(3)),
      "Could not show a.splat: Invalid typed array length: -4.",
    ],
    [
      "a PLY with no header",
      file("scan.ply"),
      fakeViewers(),
      vi.fn(async () => new Uint8Array(3)),
      "Could not show scan.ply: it is not a readable PLY file (no header).",
    ],
  ])("%s: one error, on screen too", async (_label, previewed, viewers, read, message) => {
    stage.append(document.createElement("canvas"));
    const outcome = await run(previewed, viewers as Viewers, read);
    expect(outcome).toEqual({ type: "error", message });
    expect(outcomes()).toEqual([{ type: "error", message }]);
    expect(statusText()).toBe(message);
    expect(document.getElementById("status")!.getAttribute("role")).toBe("alert");
    // A half-built view is taken down.
    expect(stage.childElementCount).toBe(0);
  });

  it("a file name with markup stays text", async () => {
    await run(file("<img src=x onerror=alert(1)>.txt"), fakeViewers(), vi.fn(async () => new Uint8Array(2)));
    expect(document.querySelector("#status img")).toBeNull();
    expect(statusText()).toContain("<img src=x");
  });
});

describe("progress while reading", () => {
  it("shows the share read, then hides the bar", async () => {
    const seen: (string | null)[] = [];
    const read = vi.fn(async (_url: string, _size: number, onProgress?: (received: number, total: number) => void) => {
      const bar = document.getElementById("status-progress") as HTMLProgressElement;
      onProgress?.(50, 200);
      seen.push(bar.hidden ? null : String(bar.value));
      onProgress?.(10, 0);
      seen.push(bar.hidden ? null : String(bar.value));
      return cubeGlb();
    });
    await run(file("cube.glb", { fileSize: 200 }), fakeViewers(), read);
    expect(read).toHaveBeenCalledWith(expect.stringContaining("cube.glb"), 200, expect.any(Function));
    expect(seen).toEqual(["0.25", null]);
    expect((document.getElementById("status-progress") as HTMLProgressElement).hidden).toBe(true);
  });
});
