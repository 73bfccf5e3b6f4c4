// The sign-in background in the page: fetched after the card is painted, and drawing only
// while it can be seen. The drawing itself (WebGL) is replaced by a frame counter.
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { installManualFrames, type ManualFrames } from "../test/frames";
import { DesktopApp } from "./DesktopApp";
import type { SceneDrawing, SceneOptions, SceneProfile } from "./signInScene";
import type { TabsSnapshot } from "./types";

const scene = vi.hoisted(() => ({
  created: 0,
  drawn: 0,
  disposed: 0,
  options: [] as SceneOptions[],
  // The first drawing finds the renderer fast after this many frames (never when 0).
  fastAfter: 0,
  // The first drawing finds the renderer slow after this many frames (never when 0).
  slowAfter: 0,
  profile: { effects: true, pixelRatio: 1, fps: 30 } as SceneProfile,
}));

vi.mock("./signInScene", () => ({
  createSignInScene: (_canvas: HTMLCanvasElement, options: SceneOptions): SceneDrawing => {
    scene.created += 1;
    scene.options.push(options);
    let frames = 0;
    const foundSlow = () => !options.measured && scene.slowAfter > 0 && frames >= scene.slowAfter;
    return {
      get profile() {
        return foundSlow() ? { ...scene.profile, fps: 0 } : scene.profile;
      },
      get measured() {
        if (options.measured) return options.measured;
        if (foundSlow()) return "slow" as const;
        return scene.fastAfter > 0 && frames >= scene.fastAfter ? ("fast" as const) : undefined;
      },
      draw: () => {
        frames += 1;
        scene.drawn += 1;
      },
      resize: () => undefined,
      dispose: () => {
        scene.disposed += 1;
      },
    };
  },
}));

const OUT = { signedIn: false, email: null, name: null };
const previewTab = {
  id: 3,
  title: "scan.ply",
  productType: "preview",
  url: "vexaro-quicklook://preview/",
  asleep: false,
  loading: false,
  dirty: false,
};
const covered: TabsSnapshot = { tabs: [previewTab], activeId: 3 };
const home: TabsSnapshot = { tabs: [previewTab], activeId: null };

let frames: ManualFrames;
let visibility: DocumentVisibilityState = "visible";

// The page fetches the scene's module on demand; here it is prepared ahead.
beforeAll(async () => {
  await import("./SignInBackgroundScene");
});

beforeEach(() => {
  Object.assign(scene, {
    created: 0,
    drawn: 0,
    disposed: 0,
    options: [],
    fastAfter: 0,
    slowAfter: 0,
    profile: { effects: true, pixelRatio: 1, fps: 30 },
  });
  frames = installManualFrames();
  vi.stubGlobal("WebGL2RenderingContext", class {});
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  vi.unstubAllGlobals();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

function program() {
  return installFakeBridge({
    "plugin:window|is_maximized": () => false,
    "plugin:window|is_fullscreen": () => false,
    configure_auth: () => OUT,
    tab_state: () => ({ tabs: [], activeId: null }),
    report_install: () => null,
    set_product_registry: () => null,
  });
}

// Frames drawn over `count` display refreshes.
function drawnOver(count: number): number {
  const before = scene.drawn;
  act(() => frames.run(count));
  return scene.drawn - before;
}

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

async function showSignInScene() {
  const bridge = program();
  render(<DesktopApp />);
  await screen.findByRole("button", { name: "Continue in browser" });
  // No frame, no scene.
  await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(scene.created).toBe(0);
  // Once the card's frame is painted, the task after it fetches the scene (a busy machine
  // may take a while to prepare its module).
  await waitFor(
    async () => {
      await act(async () => {
        frames.step();
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      expect(scene.created).toBe(1);
    },
    { timeout: 10_000 },
  );
  // From here the test moves time on: the scene sleeps on timers between frames.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  return bridge;
}

describe("the sign-in background", () => {
  it("is fetched only after the card's first frame, then draws at most 30 frames a second", async () => {
    await showSignInScene();
    expect(drawnOver(60)).toBe(30);
  });

  it("stops while a tab covers the page and goes on when Home shows again", async () => {
    const bridge = await showSignInScene();
    expect(drawnOver(10)).toBeGreaterThan(0);

    act(() => bridge.emit("tabs://state", covered));
    act(() => frames.step());
    expect(drawnOver(120)).toBe(0);
    expect(frames.pending()).toBe(0);

    act(() => bridge.emit("tabs://state", home));
    act(() => frames.step());
    expect(drawnOver(60)).toBe(30);
  });

  it("stops while the page is hidden and goes on when it shows again", async () => {
    await showSignInScene();
    setVisibility("hidden");
    expect(drawnOver(120)).toBe(0);
    expect(frames.pending()).toBe(0);
    setVisibility("visible");
    expect(drawnOver(60)).toBe(30);
  });

  it("stays stopped until neither a tab nor a hidden page keeps it", async () => {
    const bridge = await showSignInScene();
    act(() => bridge.emit("tabs://state", covered));
    act(() => frames.step());
    setVisibility("hidden");
    setVisibility("visible");
    expect(drawnOver(60)).toBe(0);
    act(() => bridge.emit("tabs://state", home));
    act(() => frames.step());
    expect(drawnOver(60)).toBe(30);
  });

  it("makes way for the full scene where the light one draws fast, and keeps its pauses", async () => {
    scene.fastAfter = 4;
    const bridge = await showSignInScene();
    act(() => bridge.emit("tabs://state", covered));
    act(() => frames.step());
    act(() => frames.run(20));
    expect(scene.created).toBe(1);
    act(() => bridge.emit("tabs://state", home));
    act(() => frames.step());
    act(() => frames.run(20));
    expect(scene.created).toBe(2);
    expect(scene.disposed).toBe(1);
    expect(scene.options.map((o) => o.measured)).toEqual([undefined, "fast"]);
    expect(drawnOver(60)).toBe(30);
    act(() => bridge.emit("tabs://state", covered));
    act(() => frames.step());
    expect(drawnOver(60)).toBe(0);
  });

  it("stands still where the light scene's first frames are found slow, through covers and hides", async () => {
    scene.profile = { effects: false, pixelRatio: 0.5, fps: 10 };
    scene.slowAfter = 4;
    const bridge = await showSignInScene();
    // Four animated frames, then the same scene drawn once more as it stands.
    expect(drawnOver(120)).toBe(5);
    expect(drawnOver(600)).toBe(0);
    expect(frames.pending()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(scene.created).toBe(1);

    act(() => bridge.emit("tabs://state", covered));
    act(() => frames.step());
    act(() => bridge.emit("tabs://state", home));
    act(() => frames.step());
    setVisibility("hidden");
    setVisibility("visible");
    expect(drawnOver(600)).toBe(0);
    expect(frames.pending()).toBe(0);
  });

  it("goes away with the sign-in screen", async () => {
    const bridge = await showSignInScene();
    act(() => bridge.emit("vexaro://auth-changed", { signedIn: true, email: "a@b.test", name: "Ana" }));
    act(() => frames.step());
    expect(scene.disposed).toBe(1);
    expect(drawnOver(60)).toBe(0);
  });
});
