// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

async function runScript(): Promise<void> {
  vi.resetModules();
  await import("./media_silence");
}

describe("media silence", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });

  it("pauses, mutes and empties every media element, in frames too", async () => {
    document.body.innerHTML = `<video src="a.mp4"><source src="b.webm"></video><audio src="c.mp3"></audio><iframe></iframe>`;
    const frameDoc = document.querySelector("iframe")!.contentDocument!;
    frameDoc.body.innerHTML = `<video src="inner.mp4"></video>`;
    const media = [...document.querySelectorAll("video, audio"), ...frameDoc.querySelectorAll("video")] as HTMLMediaElement[];
    const paused = media.map((m) => vi.spyOn(m, "pause").mockImplementation(() => {}));
    const loaded = media.map((m) => vi.spyOn(m, "load").mockImplementation(() => {}));

    await runScript();

    for (const [i, m] of media.entries()) {
      expect(paused[i]).toHaveBeenCalledOnce();
      expect(loaded[i]).toHaveBeenCalledOnce();
      expect(m.muted).toBe(true);
      expect(m.hasAttribute("src")).toBe(false);
    }
    expect(document.querySelector("source")!.hasAttribute("src")).toBe(false);
  });

  it("goes on past an element that throws", async () => {
    document.body.innerHTML = `<video src="a.mp4"></video><video src="b.mp4"></video>`;
    const [first, second] = [...document.querySelectorAll("video")] as HTMLMediaElement[];
    vi.spyOn(first, "pause").mockImplementation(() => {
      throw new Error("nope");
    });
    vi.spyOn(second, "pause").mockImplementation(() => {});
    vi.spyOn(second, "load").mockImplementation(() => {});
    await expect(runScript()).resolves.toBeUndefined();
    expect(second.hasAttribute("src")).toBe(false);
  });
});
