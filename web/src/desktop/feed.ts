// Messages from the program kept in the order they came, for a component that may not
// be drawn yet: the start routine asks the program its first questions before the page
// is rendered, and the components that need the answers take them when they mount.

export class Feed<M> {
  private readonly seen: M[] = [];
  private listener: ((message: M) => void) | null = null;
  private stops: (() => void)[] = [];
  private closed = false;

  push(message: M): void {
    if (this.closed) return;
    this.seen.push(message);
    this.listener?.(message);
  }

  // Every message so far, without taking them.
  peek(): readonly M[] {
    return this.seen;
  }

  get open(): boolean {
    return !this.closed;
  }

  // Runs `stop` when the feed closes (to stop listening to the program).
  onClose(stop: () => void): void {
    if (this.closed) stop();
    else this.stops.push(stop);
  }

  // Hands `listener` every message so far, then each new one, until the returned function
  // is called. A feed that no listener takes again in the same turn (React runs effects
  // twice in development, with a clean-up between) closes. Null once the feed has closed.
  attach(listener: (message: M) => void): (() => void) | null {
    if (this.closed) return null;
    this.listener = listener;
    for (const message of this.seen) listener(message);
    return () => {
      if (this.listener !== listener) return;
      this.listener = null;
      queueMicrotask(() => {
        if (this.listener === null) this.close();
      });
    };
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.listener = null;
    for (const stop of this.stops.splice(0)) stop();
  }
}

// An answer to a question the start routine asked for a component: the component's first
// mount takes it (both runs of a development double effect do), a later mount asks again.
export class FirstAnswer<T> {
  private expired = false;
  private taken = false;

  constructor(private readonly answer: Promise<T>) {
    // Nobody may take it: a rejection is the taker's to handle.
    answer.catch(() => undefined);
  }

  take(): Promise<T> | null {
    if (this.expired) return null;
    if (!this.taken) {
      this.taken = true;
      queueMicrotask(() => (this.expired = true));
    }
    return this.answer;
  }
}
