// Drives an animation no faster than it needs and only while it can be seen: frames come
// from the browser's animation frames, at most `fps` a second, and every hold (the page
// hidden, a tab over it) stops them until it is released. Scene time advances only with
// drawn frames, so after a pause the animation goes on where it stopped.
//
// Between two frames the loop sleeps on a timer and asks for an animation frame only
// when the next one is nearly due: an animation frame asked for at every display refresh
// costs the page a rendering update each time, drawn or not.

export interface FrameClock {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
  sleep(callback: () => void, ms: number): unknown;
  wake(handle: unknown): void;
}

export const animationFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  sleep: (callback, ms) => setTimeout(callback, ms),
  wake: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SceneLoopOptions {
  // Frames a second at most; 0 draws a still frame (again only when invalidated).
  fps: number;
  clock?: FrameClock;
}

// A frame that comes this much early still counts: display refresh times jitter.
const EARLY_TOLERANCE_MS = 2;
// The loop asks for a frame this long before the next one is due: about half a refresh
// at 60 Hz, so the frame it gets is the first due one.
const ASK_AHEAD_MS = 8;
// The longest step of scene time one frame may take (a slow frame does not jump).
const MAX_STEP_SECONDS = 0.1;

export class SceneLoop {
  private readonly holds = new Set<string>();
  private readonly clock: FrameClock;
  private handle: number | null = null;
  private sleeping: unknown = null;
  // Time of the last drawn frame of the current run; null before the first.
  private lastDrawn: number | null = null;
  // Time of the latest frame, drawn or not.
  private lastTick = 0;
  private stillDrawn = false;
  private started = false;
  private disposed = false;

  constructor(
    private readonly draw: (seconds: number) => void,
    private readonly options: SceneLoopOptions,
  ) {
    this.clock = options.clock ?? animationFrames;
  }

  start(): void {
    this.started = true;
    this.schedule();
  }

  // Stops frames while `on` holds for `reason`; they resume once no reason holds.
  hold(reason: string, on: boolean): void {
    if (on) {
      this.holds.add(reason);
      this.unschedule();
    } else if (this.holds.delete(reason)) {
      this.schedule();
    }
  }

  // The scene changed without time passing (a new size): a still scene draws again.
  invalidate(): void {
    this.stillDrawn = false;
    this.schedule();
  }

  // True while a frame is on its way (asked for, or the loop sleeps until it is due).
  get running(): boolean {
    return this.handle !== null || this.sleeping !== null;
  }

  dispose(): void {
    this.disposed = true;
    this.unschedule();
  }

  private get still(): boolean {
    return this.options.fps <= 0;
  }

  private schedule(): void {
    if (!this.started || this.disposed || this.holds.size > 0 || this.running) return;
    if (this.still && this.stillDrawn) return;
    const wait = this.lastDrawn === null ? 0 : this.lastDrawn + 1000 / this.options.fps - ASK_AHEAD_MS - this.lastTick;
    if (wait <= 0) {
      this.handle = this.clock.request(this.tick);
      return;
    }
    this.sleeping = this.clock.sleep(() => {
      this.sleeping = null;
      this.handle = this.clock.request(this.tick);
    }, wait);
  }

  private unschedule(): void {
    if (this.handle !== null) this.clock.cancel(this.handle);
    if (this.sleeping !== null) this.clock.wake(this.sleeping);
    this.handle = null;
    this.sleeping = null;
    // The next run starts afresh: the time of the pause is not scene time.
    this.lastDrawn = null;
  }

  private readonly tick = (now: number): void => {
    this.handle = null;
    this.lastTick = now;
    if (this.still) {
      this.stillDrawn = true;
      this.draw(0);
      return;
    }
    const interval = 1000 / this.options.fps;
    if (this.lastDrawn === null) {
      this.lastDrawn = now;
      this.draw(0);
    } else if (now - this.lastDrawn >= interval - EARLY_TOLERANCE_MS) {
      const seconds = Math.min((now - this.lastDrawn) / 1000, MAX_STEP_SECONDS);
      this.lastDrawn = now;
      this.draw(seconds);
    }
    this.schedule();
  };
}
