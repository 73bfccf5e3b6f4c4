import { afterEach, describe, expect, it, vi } from "vitest";
import { installManualFrames, type ManualFrames } from "../test/frames";
import { SceneLoop } from "./sceneLoop";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// A loop whose drawing records the scene time of every frame.
function loopAt(fps: number): { frames: ManualFrames; loop: SceneLoop; drawn: number[]; sceneTime: () => number } {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const frames = installManualFrames();
  const drawn: number[] = [];
  const loop = new SceneLoop((seconds) => drawn.push(seconds), { fps });
  return { frames, loop, drawn, sceneTime: () => drawn.reduce((a, b) => a + b, 0) };
}

describe("SceneLoop", () => {
  it.each([
    ["60 Hz", 1000 / 60, 60, 30],
    ["144 Hz", 1000 / 144, 144, 29],
    ["30 Hz", 1000 / 30, 30, 30],
    ["20 Hz, slower than the cap", 50, 20, 20],
  ])("draws at most 30 frames a second on a %s display", (_name, refresh, refreshes, expected) => {
    const { frames, loop, drawn } = loopAt(30);
    loop.start();
    frames.run(refreshes, refresh);
    expect(drawn.length).toBeGreaterThanOrEqual(expected - 1);
    expect(drawn.length).toBeLessThanOrEqual(expected);
  });

  it("sleeps between frames instead of asking for every display refresh", () => {
    const { frames, loop, drawn } = loopAt(15);
    loop.start();
    frames.run(120);
    expect(drawn.length).toBeGreaterThanOrEqual(29);
    expect(drawn.length).toBeLessThanOrEqual(30);
    expect(frames.asked).toBeLessThanOrEqual(drawn.length + 1);
  });

  it.each(["covered", "hidden"])("stops while %s and goes on where it stopped", (reason) => {
    const { frames, loop, drawn, sceneTime } = loopAt(30);
    loop.start();
    frames.run(30);
    const before = drawn.length;
    const timeBefore = sceneTime();
    expect(timeBefore).toBeCloseTo(28 / 60, 5);

    loop.hold(reason, true);
    expect(loop.running).toBe(false);
    expect(frames.pending()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    frames.run(600);
    expect(drawn.length).toBe(before);

    loop.hold(reason, false);
    expect(loop.running).toBe(true);
    frames.step();
    // The first frame after the pause takes no scene time: the pause is not animated away.
    expect(drawn.length).toBe(before + 1);
    expect(sceneTime()).toBeCloseTo(timeBefore, 5);
    frames.run(30);
    expect(drawn.length).toBe(before + 16);
  });

  it("needs every hold released before it goes on", () => {
    const { frames, loop, drawn } = loopAt(30);
    loop.start();
    loop.hold("covered", true);
    loop.hold("hidden", true);
    loop.hold("covered", false);
    frames.run(10);
    expect(drawn).toEqual([]);
    loop.hold("hidden", false);
    frames.run(10);
    expect(drawn.length).toBe(5);
  });

  it("does not start while held, and releasing an unknown hold changes nothing", () => {
    const { frames, loop, drawn } = loopAt(30);
    loop.hold("hidden", true);
    loop.start();
    loop.hold("covered", false);
    frames.run(10);
    expect(drawn).toEqual([]);
    expect(frames.pending()).toBe(0);
  });

  it("draws a still scene once, and again only when invalidated and visible", () => {
    const { frames, loop, drawn } = loopAt(0);
    loop.start();
    frames.run(10);
    expect(drawn).toEqual([0]);
    expect(frames.pending()).toBe(0);
    loop.hold("covered", true);
    loop.invalidate();
    frames.run(10);
    expect(drawn).toEqual([0]);
    loop.hold("covered", false);
    frames.run(10);
    expect(drawn).toEqual([0, 0]);
  });

  it("keeps a slow frame from jumping the scene ahead", () => {
    const { frames, loop, drawn } = loopAt(30);
    loop.start();
    frames.step();
    frames.step(2000);
    expect(drawn).toEqual([0, 0.1]);
  });

  it("asks for no frame once disposed", () => {
    const { frames, loop, drawn } = loopAt(30);
    loop.start();
    frames.run(4);
    loop.dispose();
    loop.hold("covered", false);
    loop.invalidate();
    frames.run(10);
    expect(drawn.length).toBe(2);
    expect(frames.pending()).toBe(0);
  });
});
