// Animation frames under the test's control: requestAnimationFrame queues its callback
// until the test steps the clock to the next display refresh. With the test's fake timers
// on, a step also moves them on first (timers fire between frames, as in a browser).
import { vi } from "vitest";

export interface ManualFrames {
  // The frames time of the last step, in ms.
  now: number;
  // Callbacks waiting for the next frame.
  pending(): number;
  // Frames asked for so far.
  asked: number;
  // Moves to the next frame, `ms` later, and runs the callbacks that were waiting.
  step(ms?: number): void;
  // Steps `count` frames.
  run(count: number, ms?: number): void;
}

export const REFRESH_60HZ = 1000 / 60;

export function installManualFrames(): ManualFrames {
  const waiting = new Map<number, FrameRequestCallback>();
  let nextHandle = 1;
  const frames: ManualFrames = {
    now: 0,
    asked: 0,
    pending: () => waiting.size,
    step(ms = REFRESH_60HZ) {
      if (vi.isFakeTimers()) vi.advanceTimersByTime(ms);
      frames.now += ms;
      const due = [...waiting.values()];
      waiting.clear();
      for (const callback of due) callback(frames.now);
    },
    run(count, ms) {
      for (let i = 0; i < count; i++) frames.step(ms);
    },
  };
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    const handle = nextHandle++;
    frames.asked += 1;
    waiting.set(handle, callback);
    return handle;
  });
  vi.stubGlobal("cancelAnimationFrame", (handle: number) => waiting.delete(handle));
  return frames;
}
