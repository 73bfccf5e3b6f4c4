import { describe, expect, it } from "vitest";
import { preloadTags } from "./preload";

const css = '@font-face{src:url("/assets/r-400.woff2") format("woff2"),url(/assets/r-400.woff) format("woff")}' +
  "@font-face{src:url(./r-700.woff2)}";
const files = [
  { fileName: "assets/index-1.css", source: css },
  { fileName: "assets/r-400.woff2" },
  { fileName: "assets/r-400.woff" },
  { fileName: "assets/r-700.woff2" },
  { fileName: "assets/unused.woff2" },
  { fileName: "assets/index-1.js" },
  { fileName: "assets/dark-theme-9.css", name: "dark-theme.css", source: '@font-face{src:url("/assets/unused.woff2")}' },
];
const hrefs = (tags: ReturnType<typeof preloadTags>) => tags.map((t) => [t.attrs!.as, t.attrs!.href, t.attrs!.media ?? null]);

describe("preloadTags", () => {
  it("preloads the woff2 fonts the linked stylesheet declares, and the dark stylesheet only where the system is dark", () => {
    expect(hrefs(preloadTags(files, ["assets/index-1.css"]))).toEqual([
      ["font", "/assets/r-400.woff2", null],
      ["font", "/assets/r-700.woff2", null],
      ["style", "/assets/dark-theme-9.css", "(prefers-color-scheme: dark)"],
    ]);
  });

  it("fetches fonts in the mode the font loader uses, so the preload is the one used", () => {
    expect(preloadTags(files, ["assets/index-1.css"])[0].attrs).toMatchObject({ type: "font/woff2", crossorigin: "" });
  });

  it("preloads no font of a stylesheet the page does not link", () => {
    expect(hrefs(preloadTags(files, []))).toEqual([["style", "/assets/dark-theme-9.css", "(prefers-color-scheme: dark)"]]);
  });
});
