import { afterEach, describe, expect, it, vi } from "vitest";
import { openFile, ReadFailure, TooLarge } from "./fetchFile";
import { HEAD_BYTES } from "./formats";

/** A response whose body comes in the given pieces; `pulled` counts the pieces taken. */
function streamed(chunks: Uint8Array[], headers: Record<string, string> = {}, status = 200) {
  const state = { pulled: 0, cancelled: false };
  let next = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (next === chunks.length) return controller.close();
      state.pulled += 1;
      controller.enqueue(chunks[next++]);
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { response: new Response(body, { status, headers }), state };
}

const piece = (length: number, fill: number) => new Uint8Array(length).fill(fill);
const collect = async (stream: ReadableStream<Uint8Array>) => {
  const parts: number[] = [];
  for (const reader = stream.getReader(); ; ) {
    const { done, value } = await reader.read();
    if (done) return parts;
    parts.push(...value);
  }
};

afterEach(() => vi.unstubAllGlobals());

describe("a host that answers byte ranges", () => {
  // The file's bytes 0..length-1 as value % 251; a Range request gets its part (206).
  const rangedHost = (length: number) => {
    const calls: (string | null)[] = [];
    const bytes = Uint8Array.from({ length }, (_, i) => i % 251);
    const fetch = vi.fn(async (_url: string, init?: RequestInit) => {
      const range = (init?.headers as Record<string, string> | undefined)?.Range ?? null;
      calls.push(range);
      const asked = range ? /bytes=(\d+)-(\d+)/.exec(range) : null;
      if (!asked) return new Response(bytes, { headers: { "content-length": String(length) } });
      const end = Math.min(Number(asked[2]), length - 1);
      return new Response(bytes.slice(Number(asked[1]), end + 1), {
        status: 206,
        headers: { "content-range": `bytes ${asked[1]}-${end}/${length}` },
      });
    });
    vi.stubGlobal("fetch", fetch);
    return { calls, bytes };
  };

  it("takes the head as a range and the body only when it is read", async () => {
    const { calls, bytes } = rangedHost(HEAD_BYTES * 3 + 7);
    const opened = await openFile("x", 0);
    expect(calls).toEqual([`bytes=0-${HEAD_BYTES - 1}`]);
    expect([...opened.head]).toEqual([...bytes.subarray(0, HEAD_BYTES)]);
    expect(opened.size).toBe(bytes.length);
    expect([...(await opened.readAll(bytes.length))]).toEqual([...bytes]);
    expect(calls).toEqual([`bytes=0-${HEAD_BYTES - 1}`, null]);
  });

  it("streams the body from its first byte", async () => {
    const { bytes } = rangedHost(HEAD_BYTES + 3);
    const opened = await openFile("x", 0);
    expect(await collect(opened.stream(bytes.length))).toEqual([...bytes]);
  });

  it("asks for no body when the file is refused for its head or its size", async () => {
    const { calls } = rangedHost(HEAD_BYTES * 4);
    const refused = await openFile("x", 0);
    refused.close();
    const tooLarge = await openFile("x", 0);
    await expect(tooLarge.readAll(HEAD_BYTES)).rejects.toBeInstanceOf(TooLarge);
    const tooLargeStream = await openFile("x", 0);
    expect(() => tooLargeStream.stream(HEAD_BYTES)).toThrow(TooLarge);
    expect(calls.every((range) => range !== null)).toBe(true);
  });
});

describe("opening the file", () => {
  it.each([
    ["announced size", { "content-length": "5" }, 0, 5],
    ["size from the host's description", {}, 5, 5],
    ["no size known", {}, 0, 0],
    ["fewer bytes than announced", { "content-length": "9" }, 0, 9],
    ["more bytes than announced", { "content-length": "2" }, 0, 2],
  ])("%s: the head, then all the bytes in order", async (_label, headers, expected, size) => {
    const { response } = streamed([new Uint8Array([1, 2]), new Uint8Array([3]), new Uint8Array([4, 5])], headers);
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const opened = await openFile("vexaro-quicklook://preview/__previewed__/a.glb", expected);
    expect([...opened.head]).toEqual([1, 2, 3, 4, 5]);
    expect(opened.size).toBe(size);
    const progress: number[] = [];
    expect([...(await opened.readAll(100, (received) => progress.push(received)))]).toEqual([1, 2, 3, 4, 5]);
    expect(progress).toEqual([2, 3, 5]);
  });

  it("reads no further than the head before the caller decides", async () => {
    const { response, state } = streamed([piece(HEAD_BYTES / 2, 1), piece(HEAD_BYTES / 2, 2), piece(HEAD_BYTES, 3), piece(HEAD_BYTES, 4)]);
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const opened = await openFile("x", 0);
    expect(opened.head.length).toBe(HEAD_BYTES);
    expect(state.pulled).toBeLessThanOrEqual(3);
    opened.close();
    expect(state.pulled).toBeLessThanOrEqual(3);
  });

  it("streams the whole file, head included", async () => {
    const { response } = streamed([piece(HEAD_BYTES, 1), piece(10, 2)], { "content-length": String(HEAD_BYTES + 10) });
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const opened = await openFile("x", 0);
    const bytes = await collect(opened.stream(HEAD_BYTES + 10));
    expect(bytes.length).toBe(HEAD_BYTES + 10);
    expect(bytes.slice(HEAD_BYTES - 1, HEAD_BYTES + 1)).toEqual([1, 2]);
  });

  it.each([
    ["an announced size over the limit", { "content-length": "3000000000" }, "readAll"],
    ["an announced size over the limit, streamed", { "content-length": "3000000000" }, "stream"],
    ["more bytes than the limit, none announced", {}, "readAll"],
  ] as const)("%s is refused before the body is read", async (_label, headers, how) => {
    const { response, state } = streamed([piece(64, 1), piece(64, 2), piece(64, 3), piece(64, 4)], headers);
    vi.stubGlobal("fetch", vi.fn(async () => response));
    const opened = await openFile("x", 0);
    const pulledBefore = state.pulled;
    const failure = await (async () => (how === "readAll" ? opened.readAll(100) : collect(opened.stream(100))))().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TooLarge);
    if ("content-length" in headers) {
      expect((failure as Error).message).toBe("it is too large to preview (3.0 GB; at most 100 bytes can be shown)");
      expect(state.pulled).toBe(pulledBefore);
    }
  });

  it.each([
    ["a 404", async () => new Response(null, { status: 404 }), "the file could not be read (the host answered 404)"],
    ["a refused request", async () => Promise.reject(new TypeError("Load failed")), "the file could not be read (Load failed)"],
    [
      "a body that breaks off",
      async () =>
        new Response(
          new ReadableStream({
            pull(controller) {
              controller.error(new Error("connection reset"));
            },
          }),
        ),
      "reading the file stopped (connection reset)",
    ],
  ])("%s is a read failure", async (_label, answer, message) => {
    vi.stubGlobal("fetch", vi.fn(answer));
    const failure = await openFile("x", 0).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ReadFailure);
    expect((failure as Error).message).toBe(message);
  });
});
