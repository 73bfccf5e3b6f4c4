import { describe, expect, it } from "vitest";
import { LEARN_PLAYLISTS, resolveLearnData } from "./learnData";
import { chooseEmbed, videoIdOf } from "./videoEmbed";

describe("Learn data", () => {
  it("stops with the slug message when a playlist or video has no slug", () => {
    const raw = [{ id: "p", name: "P", videos: [{ id: "1", name: "V", url: "", thumbnail: "", postDate: "" }] }];
    expect(() => resolveLearnData(raw, {}, {})).toThrow('learn: missing playlist slug for id "p"');
    expect(() => resolveLearnData(raw, { p: "pl" }, {})).toThrow('learn: missing video slug for key "p-1"');
  });

  it("holds four playlists whose every video plays from the video service", () => {
    expect(LEARN_PLAYLISTS).toHaveLength(4);
    for (const video of LEARN_PLAYLISTS.flatMap((p) => p.videos)) expect(videoIdOf(video.url), video.url).not.toBeNull();
  });
});

describe("videoIdOf", () => {
  it.each([
    ["https://youtu.be/abcdefghijk", "abcdefghijk"],
    ["https://www.youtube.com/watch?v=abcdefghijk&t=3", "abcdefghijk"],
    ["https://youtube.com/embed/abc-efg_ijk", "abc-efg_ijk"],
    ["https://m.youtube.com/shorts/abcdefghijk", "abcdefghijk"],
    ["https://www.youtube.com/live/abcdefghijk", "abcdefghijk"],
    ["https://www.youtube.com/watch?v=short", null],
    ["https://evil.example/watch?v=abcdefghijk", null],
    ["javascript:alert(1)", null],
    ["not a url", null],
  ])("%s → %s", (url, id) => expect(videoIdOf(url)).toBe(id));
});

describe("chooseEmbed", () => {
  const url = "https://youtu.be/abcdefghijk";
  it.each([
    [
      "the program's page with the embed host running",
      { embedOrigin: "http://127.0.0.1:4100", pageProtocol: "vexaro:" },
      "http://127.0.0.1:4100/youtube-embed?v=abcdefghijk&autoplay=1",
    ],
    [
      "no embed host (empty origin)",
      { embedOrigin: "", pageProtocol: "vexaro:" },
      "https://www.youtube-nocookie.com/embed/abcdefghijk?autoplay=1",
    ],
    [
      "a page served over https",
      { embedOrigin: "http://127.0.0.1:4100", pageProtocol: "https:" },
      "https://www.youtube-nocookie.com/embed/abcdefghijk?autoplay=1",
    ],
  ])("%s", (_name, where, src) => {
    expect(chooseEmbed(url, { ...where, autoplay: true, controls: true })?.src).toBe(src);
  });

  it("asks for no autoplay and no controls when told", () => {
    expect(chooseEmbed(url, { embedOrigin: "", pageProtocol: "vexaro:", autoplay: false, controls: false })?.src).toBe(
      "https://www.youtube-nocookie.com/embed/abcdefghijk?controls=0",
    );
    expect(
      chooseEmbed(url, { embedOrigin: "http://127.0.0.1:1", pageProtocol: "vexaro:", autoplay: false, controls: true })?.src,
    ).toBe("http://127.0.0.1:1/youtube-embed?v=abcdefghijk");
  });
});
