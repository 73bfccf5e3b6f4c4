// The built player in headless Chromium, hosted as the previewer hosts it: the file's
// description set before the page's scripts, and a "quicklook" handler that records what
// the page posts. Bundle and files come from a loopback server.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { type Browser, chromium, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it, type TestContext } from "vitest";
import { startServer, type TestServer } from "./server.mjs";

const bundleDir = inject("bundleDir");
const filesDir = inject("filesDir");
const shotsDir = process.env.PLAYER_SHOTS ?? path.join(os.tmpdir(), "vexaro-player-shots");

interface Posted {
  type: string;
  message?: string;
  level?: string;
}

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  mkdirSync(shotsDir, { recursive: true });
  server = await startServer({ bundleDir, filesDir });
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/**
 * Opens the player for `global` (the value of the page global) in a context of its own and,
 * unless `handler` is false, records what the page posts. When the test ends the context
 * closes, and uncaught errors or requests beyond the loopback server fail the test.
 */
async function openPlayer(test: TestContext, global: unknown, { handler = true } = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const errors: string[] = [];
  test.onTestFinished(async () => {
    await context.close();
    test.expect(errors, "uncaught errors and unexpected requests").toEqual([]);
  });
  page.on("pageerror", (error) => errors.push(error.message));
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => {
    errors.push(`unexpected request ${route.request().url()}`);
    return route.abort();
  });
  await page.addInitScript(
    ({ global, handler }) => {
      const w = window as unknown as Record<string, unknown>;
      w.__posted = [];
      w.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        (w.__violations as string[]).push(`${e.violatedDirective} ${e.blockedURI}`),
      );
      if (handler) {
        w.webkit = {
          messageHandlers: { quicklook: { postMessage: (m: unknown) => (w.__posted as unknown[]).push(JSON.parse(JSON.stringify(m))) } },
        };
      }
      w.__VEXARO_QUICKLOOK__ = global;
    },
    { global, handler },
  );
  await page.goto(`${server.origin}/player/`);
  return page;
}

const describeFile = (name: string, extra: Record<string, unknown> = {}) => ({
  fileName: name,
  filePath: `/home/ana/Scans/${name}`,
  fileSize: 0,
  fileUrl: `${server.origin}/files/${encodeURIComponent(name)}`,
  ...extra,
});

/** Waits for "ready" or "error" and returns everything posted so far. */
async function settled(p: Page): Promise<Posted[]> {
  await p.waitForFunction(() =>
    ((window as unknown as { __posted: Posted[] }).__posted ?? []).some((m) => m.type === "ready" || m.type === "error"),
  );
  return p.evaluate(() => (window as unknown as { __posted: Posted[] }).__posted);
}

const violations = (p: Page) => p.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

/** The colour at a point of a PNG, as [r, g, b] bytes. */
function pixel(file: string, x: number, y: number): number[] {
  const channel = (c: string) => `%[fx:int(255*p{${x},${y}}.${c})]`;
  return execFileSync("convert", [file, "-format", `${channel("r")},${channel("g")},${channel("b")}`, "info:"])
    .toString()
    .split(",")
    .map(Number);
}
const warm = ([r, g, b]: number[]) => r > g + 40 && r > b + 40;
const cool = ([r, g, b]: number[]) => b > r + 40 && b > g + 20;

describe("files of every kind are shown", () => {
  // Where the warm top and the cool bottom of the pictured objects are, 800×600 view.
  const cubeUpright = (shot: string) => expect(warm(pixel(shot, 400, 165))).toBe(true);
  const sphereUpright = (shot: string) => {
    expect(warm(pixel(shot, 400, 200))).toBe(true);
    expect(cool(pixel(shot, 400, 430))).toBe(true);
  };
  const cases: { name: string; shows: string; shot?: (file: string) => void }[] = [
    { name: "cube.glb", shows: "glb model, 1 meshes, 12 triangles", shot: cubeUpright },
    { name: "cube.gltf", shows: "gltf model, 1 meshes, 12 triangles", shot: cubeUpright },
    { name: "cube.obj", shows: "obj model, 1 meshes, 12 triangles" },
    { name: "pyramid.ply", shows: "ply model, 1 meshes, 6 triangles" },
    { name: "sphere-splats.ply", shows: "ply splats, 3000 splats", shot: sphereUpright },
    { name: "sphere.splat", shows: "splat splats, 3000 splats", shot: sphereUpright },
    { name: "sphere.spz", shows: "spz splats, 3000 splats", shot: sphereUpright },
    { name: "sphere.sog", shows: "sog splats, 3000 splats", shot: sphereUpright },
    { name: "sphere.ksplat", shows: "ksplat splats, 3000 splats", shot: sphereUpright },
    { name: "bands.png", shows: "image, 96×64" },
    { name: "bands.jpg", shows: "image, 96×64" },
    { name: "bands.webp", shows: "image, 96×64" },
    { name: "bands.hdr", shows: "hdr image, 96×64" },
    { name: "bands.exr", shows: "exr image, 96×64" },
    { name: "bands.mp4", shows: "video, 320×240, 2.0 s" },
    { name: "bands.webm", shows: "video, 320×240, 2.0 s" },
    { name: "bands.mov", shows: "video, 320×240, 2.0 s" },
  ];
  it.for(cases)("$name: booted, then ready", async ({ name, shows, shot }, test) => {
    const p = await openPlayer(test, describeFile(name));
    const posted = await settled(p);
    expect(posted.slice(0, 2)).toEqual([{ type: "booted" }, { type: "ready" }]);
    await p.waitForFunction(() => (window as unknown as { __posted: Posted[] }).__posted.length >= 3);
    const log = (await p.evaluate(() => (window as unknown as { __posted: Posted[] }).__posted))[2];
    expect(log).toMatchObject({ type: "log", level: "log" });
    expect(log.message).toContain(`${name}: ${shows}`);
    expect(await p.title()).toBe(name);
    expect(await violations(p)).toEqual([]);
    if (shot) {
      // What "ready" promised is on screen at once.
      const file = path.join(shotsDir, `chromium-${name}.png`);
      await p.screenshot({ path: file });
      shot(file);
    }
  });
});

describe("the picture fits the view", () => {
  it("an image wider than the window is scaled down whole", async (test) => {
    const p = await openPlayer(test, describeFile("bands.png"));
    await settled(p);
    await p.setViewportSize({ width: 60, height: 300 });
    const box = await p.locator("img.picture").boundingBox();
    expect(box?.width).toBeLessThanOrEqual(60);
    expect(box!.height / box!.width).toBeCloseTo(64 / 96, 1);
  });
});

describe("files that cannot be shown", () => {
  const cases: { label: string; global: unknown; message: string }[] = [
    { label: "no description", global: null, message: "No file was given to the player." },
    { label: "a description without an address", global: { fileName: "x.glb" }, message: "No file was given to the player." },
    {
      label: "a missing file",
      global: { fileName: "gone.glb", fileUrl: "/files/gone.glb", fileSize: 10, filePath: "/tmp/gone.glb" },
      message: "gone.glb could not be shown: the file could not be read (the host answered 404).",
    },
    {
      label: "a PLY without a header",
      global: { fileName: "clip.ply", fileUrl: "/files/bands.mp4", fileSize: 0, filePath: "/tmp/clip.ply" },
      message: 'clip.ply could not be shown: it is not a PLY file (it does not begin with "ply").',
    },
    {
      label: "an image that is not one",
      global: { fileName: "fake.png", fileUrl: "/files/pyramid.ply", fileSize: 0, filePath: "/tmp/fake.png" },
      message: "fake.png could not be shown: it is not a PNG, JPEG or WebP picture (its first bytes are those of none of them).",
    },
    {
      label: "a video that is not one",
      global: { fileName: "fake.mp4", fileUrl: "/files/pyramid.ply", fileSize: 0, filePath: "/tmp/fake.mp4" },
      message: "fake.mp4 could not be shown: ",
    },
    {
      label: "a file with no extension and no known signature",
      global: { fileName: "file", fileUrl: "/files/sphere.splat", fileSize: 0, filePath: "/tmp/\uFFFD" },
      message: "file could not be shown: it is not a kind of file the player knows.",
    },
  ];
  it.for(cases)("$label gives one error", async ({ global, message }, test) => {
    const p = await openPlayer(test, global);
    const posted = await settled(p);
    expect(posted[0]).toEqual({ type: "booted" });
    expect(posted[1].type).toBe("error");
    expect(posted[1].message?.startsWith(message)).toBe(true);
    expect(posted.filter((m) => m.type === "ready" || m.type === "error")).toHaveLength(1);
    // The reason is on screen too, as text.
    await expect.poll(() => p.locator("#status-text").textContent()).toBe(posted[1].message);
  });

  it("a streamed splat file cut short fails with the read's reason instead of loading for ever", async (test) => {
    const p = await openPlayer(test, describeFile("sphere.splat", { fileUrl: `${server.origin}/cut/sphere.splat` }));
    const posted = await settled(p);
    expect(posted[1]).toMatchObject({ type: "error" });
    expect(posted[1].message).toMatch(/^sphere\.splat could not be shown: reading the file stopped \(.+\)\.$/);
  });

  it("a corrupt model fails with the decoder's reason", async (test) => {
    const p = await openPlayer(test, describeFile("bands.png", { fileName: "broken.glb" }));
    const posted = await settled(p);
    expect(posted[1]).toMatchObject({ type: "error" });
    expect(posted[1].message).toMatch(/^broken\.glb could not be shown: it is not a binary glTF model \(.+\)\.$/);
  });
});

describe("the host's description", () => {
  it("a relative address resolves against the page", async (test) => {
    const p = await openPlayer(test, { fileName: "bands.png", fileUrl: "../files/bands.png", fileSize: 190, filePath: "/x/bands.png" });
    expect((await settled(p))[1]).toEqual({ type: "ready" });
  });

  it("a file whose name was lost is recognised by its first bytes", async (test) => {
    const p = await openPlayer(test, { fileName: "file", fileUrl: "/files/cube.glb", fileSize: 0, filePath: "/x/\uFFFD" });
    expect((await settled(p))[1]).toEqual({ type: "ready" });
    expect(await p.title()).toBe("file");
  });

  it("the extension of the path serves when the name has none", async (test) => {
    const p = await openPlayer(test, { fileName: "file", fileUrl: "/files/bands.png", fileSize: 0, filePath: "/x/sc\uFFFDne.PNG" });
    expect((await settled(p))[1]).toEqual({ type: "ready" });
    expect(await p.locator("img.picture").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(96);
  });
});

describe("in a tab, without a message handler", () => {
  it("shows the file and posts nothing", async (test) => {
    const p = await openPlayer(test, describeFile("bands.png"), { handler: false });
    await p.waitForFunction(() => document.title === "bands.png" && document.querySelector("#status")?.hasAttribute("hidden"));
    expect(await p.locator("img.picture").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(96);
    expect(await p.evaluate(() => (window as unknown as { __posted: unknown[] }).__posted)).toEqual([]);
  });
});

describe("video", () => {
  it("plays, and seeks with byte ranges", async (test) => {
    const p = await openPlayer(test, describeFile("bands.mp4"));
    await settled(p);
    const video = p.locator("video");
    expect(await video.evaluate((v: HTMLVideoElement) => v.controls)).toBe(true);
    const seeked = await video.evaluate(
      (v: HTMLVideoElement) =>
        new Promise<number>((resolve) => {
          v.addEventListener("seeked", () => resolve(v.currentTime), { once: true });
          v.currentTime = 1.5;
        }),
    );
    expect(seeked).toBeCloseTo(1.5, 1);
    const advanced = await video.evaluate(async (v: HTMLVideoElement) => {
      v.muted = true;
      await v.play();
      const from = v.currentTime;
      await new Promise((r) => setTimeout(r, 300));
      return v.currentTime - from;
    });
    expect(advanced).toBeGreaterThan(0);
    expect(server.requests.some((r) => r.path === "/files/bands.mp4" && r.status === 206)).toBe(true);
  });
});

describe("the bundle", () => {
  it("asks for every file by a relative path", () => {
    const index = readFileSync(path.join(bundleDir, "index.html"), "utf8");
    const references = [...index.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    expect(references.length).toBeGreaterThan(0);
    for (const reference of references) expect(reference.startsWith("./")).toBe(true);
  });
});
