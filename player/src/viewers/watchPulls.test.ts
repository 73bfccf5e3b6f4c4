import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watchPulls } from "./watchPulls";

const STALL_MS = 45_000;

/**
 * A file of `pieces` pieces; `hold` keeps the read of piece `hold` waiting until `release()`;
 * the read of piece `breaks` fails.
 */
function file(pieces: number, hold = -1, breaks = -1) {
  let next = 0;
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  const stream = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        if (next === hold) await held;
        if (next === breaks) throw new Error("file got shorter");
        if (next === pieces) return controller.close();
        controller.enqueue(new Uint8Array([next++]));
      },
    },
    { highWaterMark: 0 },
  );
  return { stream, release };
}

/** Whether `promise` has rejected, once the timers and the queued work have run. */
async function rejected(promise: Promise<unknown>): Promise<string | null> {
  let reason: string | null = null;
  promise.catch((error: Error) => (reason = error.message));
  await vi.advanceTimersByTimeAsync(0);
  return reason;
}

describe("watchPulls", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "performance"] }));
  afterEach(() => vi.useRealTimers());

  it("hands on every piece in order and stays quiet after the end, however long that is", async () => {
    const watch = watchPulls(file(3).stream, STALL_MS);
    const reader = watch.stream.getReader();
    const seen: number[] = [];
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
      seen.push(piece.value[0]);
      await vi.advanceTimersByTimeAsync(STALL_MS - 1000); // a slow decoder, still asking
    }
    expect(seen).toEqual([0, 1, 2]);
    await vi.advanceTimersByTimeAsync(10 * STALL_MS);
    expect(await rejected(watch.failed)).toBeNull();
  });

  it("rejects once a reader stops asking before the end, and ends the file's read", async () => {
    const source = file(5);
    const cancel = vi.spyOn(ReadableStreamDefaultReader.prototype, "cancel");
    const watch = watchPulls(source.stream, STALL_MS);
    const reader = watch.stream.getReader();
    await reader.read();
    await vi.advanceTimersByTimeAsync(STALL_MS - 1000);
    expect(await rejected(watch.failed)).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(await rejected(watch.failed)).toMatch(/stopped reading the file \(nothing asked for 45 s\)/);
    expect(cancel).toHaveBeenCalled();
    cancel.mockRestore();
  });

  it("a reader that never asks at all counts as stopped", async () => {
    const watch = watchPulls(file(5).stream, STALL_MS);
    await vi.advanceTimersByTimeAsync(STALL_MS + 1000);
    expect(await rejected(watch.failed)).toMatch(/stopped reading/);
  });

  it("a read of the file that fails rejects with its error and ends the reader's stream", async () => {
    const watch = watchPulls(file(5, -1, 1).stream, STALL_MS);
    const reader = watch.stream.getReader();
    await reader.read();
    expect((await reader.read()).done).toBe(true);
    expect(await rejected(watch.failed)).toBe("file got shorter");
  });

  it("a piece slow to come from the file is not the reader's stall; stop() ends the watch", async () => {
    const source = file(5, 1);
    const watch = watchPulls(source.stream, STALL_MS);
    const reader = watch.stream.getReader();
    await reader.read();
    const second = reader.read(); // waits for the file
    await vi.advanceTimersByTimeAsync(3 * STALL_MS);
    expect(await rejected(watch.failed)).toBeNull();
    source.release();
    expect((await second).value?.[0]).toBe(1);
    watch.stop();
    await vi.advanceTimersByTimeAsync(3 * STALL_MS);
    expect(await rejected(watch.failed)).toBeNull();
  });
});
