import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchFile, ReadFailure } from "./fetchFile";

function streamed(chunks: number[][], headers: Record<string, string> = {}, status = 200) {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(new Uint8Array(chunk));
      controller.close();
    },
  });
  return new Response(body, { status, headers });
}

afterEach(() => vi.unstubAllGlobals());

describe("reading the file", () => {
  it.each([
    ["announced size", { "content-length": "5" }, 0],
    ["size from the host's description", {}, 5],
    ["no size known", {}, 0],
    ["fewer bytes than announced", { "content-length": "9" }, 0],
    ["more bytes than announced", { "content-length": "2" }, 0],
  ])("%s: the bytes in order", async (_label, headers, expected) => {
    vi.stubGlobal("fetch", vi.fn(async () => streamed([[1, 2], [3], [4, 5]], headers)));
    const progress: [number, number][] = [];
    const bytes = await fetchFile("vexaro-quicklook://preview/__previewed__/a.glb", expected, (r, t) => progress.push([r, t]));
    expect([...bytes]).toEqual([1, 2, 3, 4, 5]);
    expect(progress.map(([received]) => received)).toEqual([2, 3, 5]);
    for (const [received, total] of progress) expect(total).toBeGreaterThanOrEqual(received);
  });

  it.each([
    ["a 404", async () => new Response(null, { status: 404 }), "the host answered 404"],
    ["a refused request", async () => Promise.reject(new TypeError("Load failed")), "the file could not be fetched (Load failed)"],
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
    const failure = await fetchFile("x", 0).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ReadFailure);
    expect((failure as Error).message).toBe(message);
  });
});
