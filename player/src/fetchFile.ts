// Reads the previewed file. Both hosts answer a plain GET with the entire file, and the
// launcher's answers a byte range too; the page takes the file's first bytes (as a range
// where the host answers one), so the file's kind and size can be checked before the body
// is asked for, and then reads on only as far as a limit allows: whole into memory for the
// viewers that need it, or piece by piece for those that decode a stream.
import { HEAD_BYTES, join } from "./formats";

/** The file could not be read: `reason` in words, `detail` what the browser said. */
export class ReadFailure extends Error {
  constructor(
    readonly reason: string,
    readonly detail?: string,
  ) {
    super(detail ? `${reason} (${detail})` : reason);
  }
}

/** The file is larger than the page takes for its kind. */
export class TooLarge extends Error {
  constructor(
    readonly size: number,
    readonly limit: number,
  ) {
    super(`it is too large to preview (${formatBytes(size)}; at most ${formatBytes(limit)} can be shown)`);
  }
}

export type Progress = (received: number, total: number) => void;

export interface OpenedFile {
  /** The first bytes of the file: HEAD_BYTES of them, or the whole file when it is shorter. */
  readonly head: Uint8Array;
  /** The size the host announced (Content-Length, else the page global's); 0 when unknown. */
  readonly size: number;
  /** The whole file, read on into memory; more than `limit` bytes fail with TooLarge. */
  readAll(limit: number, onProgress?: Progress): Promise<Uint8Array>;
  /** The whole file as a stream of pieces, from its first byte; more than `limit` bytes error it. */
  stream(limit: number, onProgress?: Progress): ReadableStream<Uint8Array>;
  /** Ends the request; nothing more is read. */
  close(): void;
}

export type Open = (url: string, expectedSize: number) => Promise<OpenedFile>;

/** Starts reading `url` and resolves once its first bytes (or all of a short file) are in. */
export async function openFile(url: string, expectedSize: number): Promise<OpenedFile> {
  // The head alone first. A host that answers byte ranges (the launcher's) sends only those
  // bytes, so a file refused for its first bytes costs no more than them: a plain GET pours
  // the rest of the file into the page until it is ended, which for a huge file can be
  // hundreds of megabytes on a busy machine. The body is asked for when it is taken.
  const first = await request(url, `bytes=0-${HEAD_BYTES - 1}`);
  if (first.response.status !== 206) return fromResponse(first.response, first.abort, expectedSize);
  const head = new Uint8Array(await first.response.arrayBuffer()).subarray(0, HEAD_BYTES);
  const size = rangeTotal(first.response.headers.get("content-range")) ?? expectedSize;

  let body: Promise<OpenedFile> | null = null;
  let closed = false;
  const whole = () =>
    (body ??= request(url).then(({ response, abort }) => {
      if (closed) abort.abort();
      return fromResponse(response, abort, size);
    }));
  let taken = false;
  const take = (limit: number) => {
    if (taken) throw new Error("the file is read once");
    taken = true;
    if (size > limit) throw new TooLarge(size, limit);
  };
  return {
    head,
    size,
    async readAll(limit, onProgress) {
      take(limit);
      return (await whole()).readAll(limit, onProgress);
    },
    stream(limit, onProgress) {
      take(limit);
      let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
      return new ReadableStream<Uint8Array>({
        async pull(controller) {
          try {
            reader ??= (await whole()).stream(limit, onProgress).getReader();
            const { done, value } = await reader.read();
            if (done) controller.close();
            else controller.enqueue(value);
          } catch (error) {
            controller.error(error);
          }
        },
        cancel() {
          closed = true;
          void body?.then((opened) => opened.close(), () => {}); // a body that failed has nothing to end
        },
      });
    },
    close() {
      closed = true;
      void body?.then((opened) => opened.close(), () => {}); // a body that failed has nothing to end
    },
  };
}

/** A request for `url` (its bytes `range` when given) that the caller can end. */
async function request(url: string, range?: string): Promise<{ response: Response; abort: AbortController }> {
  const abort = new AbortController();
  let response: Response;
  try {
    response = await fetch(url, { signal: abort.signal, ...(range ? { headers: { Range: range } } : {}) });
  } catch (error) {
    throw new ReadFailure("the file could not be read", describe(error));
  }
  if (!response.ok) throw new ReadFailure("the file could not be read", `the host answered ${response.status}`);
  return { response, abort };
}

/** The whole file's size from a Content-Range answer ("bytes 0-65535/3221225472"). */
function rangeTotal(header: string | null): number | null {
  const total = /\/(\d+)\s*$/.exec(header ?? "");
  return total ? Number(total[1]) : null;
}

/** Reads a plain answer: its first bytes now, the rest when it is taken. */
async function fromResponse(response: Response, abort: AbortController, expectedSize: number): Promise<OpenedFile> {
  const announced = Number(response.headers.get("content-length"));
  const size = Number.isFinite(announced) && announced > 0 ? announced : expectedSize;
  const reader = response.body?.getReader() ?? null;
  let done = reader === null;
  const close = () => {
    done = true;
    abort.abort();
  };
  const next = async (): Promise<Uint8Array | null> => {
    if (done || !reader) return null;
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch (error) {
      close();
      throw new ReadFailure("reading the file stopped", describe(error));
    }
    if (chunk.done) {
      done = true;
      return null;
    }
    return chunk.value;
  };

  // The pieces read so far and not yet handed on; the head is their start.
  const pending: Uint8Array[] = [];
  let pendingLength = 0;
  if (!reader) {
    const whole = new Uint8Array(await response.arrayBuffer());
    pending.push(whole);
    pendingLength = whole.length;
  }
  while (pendingLength < HEAD_BYTES) {
    const piece = await next();
    if (!piece) break;
    pending.push(piece);
    pendingLength += piece.length;
  }
  const head = join(pending, pendingLength).subarray(0, HEAD_BYTES);

  let taken = false;
  const take = () => {
    if (taken) throw new Error("the file is read once");
    taken = true;
  };
  // Hands out the pieces in order, counting them against the limit.
  const pieces = (limit: number, onProgress?: Progress) => {
    let received = 0;
    return async (): Promise<Uint8Array | null> => {
      const piece = pending.shift() ?? (await next());
      if (!piece) return null;
      received += piece.length;
      if (received > limit) {
        close();
        throw new TooLarge(Math.max(size, received), limit);
      }
      onProgress?.(received, Math.max(size, received));
      return piece;
    };
  };

  return {
    head,
    size,
    async readAll(limit, onProgress) {
      take();
      if (size > limit) {
        close();
        throw new TooLarge(size, limit);
      }
      const read = pieces(limit, onProgress);
      // With a known size the bytes go straight into place; otherwise the pieces are joined.
      let buffer = size > 0 ? new Uint8Array(size) : null;
      const chunks: Uint8Array[] = [];
      let received = 0;
      for (let piece = await read(); piece; piece = await read()) {
        if (buffer && received + piece.length <= buffer.length) {
          buffer.set(piece, received);
        } else {
          if (buffer) {
            // More bytes than announced: fall back to joining.
            chunks.push(buffer.subarray(0, received));
            buffer = null;
          }
          chunks.push(piece);
        }
        received += piece.length;
      }
      if (buffer) return received === buffer.length ? buffer : buffer.slice(0, received);
      return join(chunks, received);
    },
    stream(limit, onProgress) {
      take();
      if (size > limit) {
        close();
        throw new TooLarge(size, limit);
      }
      const read = pieces(limit, onProgress);
      return new ReadableStream<Uint8Array>({
        async pull(controller) {
          try {
            const piece = await read();
            if (piece) controller.enqueue(piece);
            else controller.close();
          } catch (error) {
            controller.error(error);
          }
        },
        cancel: close,
      });
    },
    close,
  };
}

/** A size for people: "3.0 GB", "512 MB", "12 KB". */
export function formatBytes(bytes: number): string {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function describe(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}
