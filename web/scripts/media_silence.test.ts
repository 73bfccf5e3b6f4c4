// @vitest-environment node
// The media silence script as built, evaluated in a page as tab teardown does.
import { describe, expect, it, vi } from "vitest";
import { builtScript, pageAt } from "./test-support/page";

function stubMedia(elements: HTMLMediaElement[]) {
  return elements.map((element) => ({
    pause: vi.spyOn(element, "pause").mockImplementation(() => {}),
    load: vi.spyOn(element, "load").mockImplementation(() => {}),
  }));
}

describe("media silence", () => {
  it("pauses, mutes and empties every media element, in nested frames too, and ends with true", async () => {
    const dom = pageAt(
      "https://editor.vexaro.test/",
      `<!doctype html><body><video src="a.mp4"><source src="b.webm"></video><audio src="c.mp3"></audio><iframe></iframe></body>`,
    );
    const frameDoc = dom.window.document.querySelector("iframe")!.contentDocument!;
    frameDoc.body.innerHTML = `<video src="inner.mp4"></video><iframe></iframe>`;
    const nestedDoc = frameDoc.querySelector("iframe")!.contentDocument!;
    nestedDoc.body.innerHTML = `<audio src="deep.mp3"></audio>`;
    const media = [dom.window.document, frameDoc, nestedDoc].flatMap(
      (doc) => [...doc.querySelectorAll("video, audio")] as HTMLMediaElement[],
    );
    const stubs = stubMedia(media);

    expect(dom.window.eval(await builtScript("media_silence"))).toBe(true);

    for (const [i, element] of media.entries()) {
      expect(stubs[i].pause).toHaveBeenCalledOnce();
      expect(stubs[i].load).toHaveBeenCalledOnce();
      expect(element.muted).toBe(true);
      expect(element.hasAttribute("src")).toBe(false);
    }
    expect(dom.window.document.querySelector("source")!.hasAttribute("src")).toBe(false);
  });

  it("goes on past an element that throws", async () => {
    const dom = pageAt("https://editor.vexaro.test/", `<!doctype html><video src="a.mp4"></video><video src="b.mp4"></video>`);
    const [first, second] = [...dom.window.document.querySelectorAll("video")] as HTMLMediaElement[];
    stubMedia([second]);
    vi.spyOn(first, "pause").mockImplementation(() => {
      throw new Error("nope");
    });
    expect(dom.window.eval(await builtScript("media_silence"))).toBe(true);
    expect(second.hasAttribute("src")).toBe(false);
  });
});
