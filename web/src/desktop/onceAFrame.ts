// Passes on the latest of a burst of values once a frame instead of each one. A hidden
// page gets no frames; there a timer passes the value on.

// How long a value may wait when no frame comes.
export const WITHOUT_FRAMES_MS = 100;

export interface OnceAFrame<T> {
  push(value: T): void;
  cancel(): void;
}

export function onceAFrame<T>(apply: (value: T) => void): OnceAFrame<T> {
  let waiting: { value: T } | null = null;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
    waiting = null;
  };
  const flush = () => {
    const next = waiting;
    cancel();
    if (next) apply(next.value);
  };

  return {
    push(value) {
      waiting = { value };
      if (frame !== null) return;
      frame = requestAnimationFrame(flush);
      timer = setTimeout(flush, WITHOUT_FRAMES_MS);
    },
    cancel,
  };
}
