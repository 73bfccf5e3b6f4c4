// A watch on a reader of a stream: the splat decoder reads a file piece by piece from a
// worker, and a worker that stops asking, or a read of the file that fails while the
// renderer asks for the next piece (it does not hand that failure on), would otherwise
// leave the page loading for ever.

/**
 * Hands `source` on piece by piece as it is asked for. `failed` rejects with the source's
 * error when a read of it fails, and when the reader has not asked for a piece for
 * `stallMs` since the last one came, before the end of the file.
 */
export function watchPulls(
  source: ReadableStream<Uint8Array>,
  stallMs: number,
): { stream: ReadableStream<Uint8Array>; failed: Promise<never>; stop(): void } {
  const reader = source.getReader();
  let lastAsked = performance.now();
  let reading = false; // a piece is on its way from the file: the decoder waits for it
  let fail: (error: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => (fail = reject));
  failed.catch(() => {});
  const check = setInterval(() => {
    if (reading || performance.now() - lastAsked < stallMs) return;
    clearInterval(check);
    fail(new Error(`the decoder stopped reading the file (nothing asked for ${Math.round(stallMs / 1000)} s)`));
    void reader.cancel().catch(() => {});
  }, Math.min(1000, stallMs / 4));
  const stop = () => clearInterval(check);
  const stream = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        reading = true;
        try {
          const { done, value } = await reader.read();
          if (done) {
            stop();
            controller.close();
          } else {
            controller.enqueue(value);
          }
        } catch (error) {
          // The reader is told the file ended: the renderer leaves an error of its source
          // unhandled. The error itself reaches whoever watches `failed`.
          stop();
          fail(error);
          controller.close();
        }
        reading = false;
        lastAsked = performance.now();
      },
      cancel(reason) {
        stop();
        return reader.cancel(reason);
      },
    },
    { highWaterMark: 0 },
  );
  return { stream, failed, stop };
}
