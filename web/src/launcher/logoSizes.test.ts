import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { LAUNCHER_PRODUCTS } from "../library/launcherProducts";
import { getProductLogoPath } from "../library/products";
import { LOGO_SIZES, LOGO_VARIANT_HEIGHTS, logoImage } from "./logoSizes";

const publicDir = path.resolve(__dirname, "../../public");

describe("logoImage", () => {
  const dir = "/appPublicAssets/svg/productLogos/";
  it.each([
    [
      "1000 × 328 at 36 px",
      `${dir}editor-logo.png`,
      36,
      {
        src: `${dir}editor-logo.png`,
        srcSet: [
          `${dir}editor-logo-h48.webp 146w`,
          `${dir}editor-logo-h96.webp 293w`,
          `${dir}editor-logo-h160.webp 488w`,
          `${dir}editor-logo-h240.webp 732w`,
          `${dir}editor-logo.png 1000w`,
        ].join(", "),
        sizes: "110px",
        width: 110,
        height: 36,
      },
    ],
    [
      "1024 × 266, widths rounded half up",
      `${dir}player-logo.png`,
      20,
      {
        src: `${dir}player-logo.png`,
        srcSet: [
          `${dir}player-logo-h48.webp 185w`,
          `${dir}player-logo-h96.webp 370w`,
          `${dir}player-logo-h160.webp 616w`,
          `${dir}player-logo-h240.webp 924w`,
          `${dir}player-logo.png 1024w`,
        ].join(", "),
        sizes: "77px",
        width: 77,
        height: 20,
      },
    ],
    [
      "a half pixel rounds up",
      `${dir}editor-logo.png`,
      1,
      expect.objectContaining({ sizes: "3px", width: 3, height: 1 }),
    ],
    ["a logo without a size row gets no source set", `${dir}unknown-logo.png`, 36, { src: `${dir}unknown-logo.png`, height: 36 }],
    ["a path that is no PNG gets no source set", `${dir}editor-logo.svg`, 36, { src: `${dir}editor-logo.svg`, height: 36 }],
  ])("%s", (_name, logoPath, height, expected) => {
    expect(logoImage(logoPath, height)).toEqual(expected);
  });
});

// The PNG's width and height from its IHDR chunk.
function pngSize(file: string): [number, number] {
  const bytes = readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("the logo files", () => {
  const types = [...LAUNCHER_PRODUCTS.map((p) => p.type), "quicklook" as const];
  const paths = types.map(getProductLogoPath).filter((p): p is string => p !== null);

  it("have a size row for every logo of the catalogue, and only for those", () => {
    const bases = paths.map((p) => path.basename(p, ".png")).sort();
    expect(bases).toEqual(Object.keys(LOGO_SIZES).sort());
  });

  it.each(Object.entries(LOGO_SIZES))("%s is as large as its row says and has its renditions", (base, size) => {
    const png = path.join(publicDir, "appPublicAssets/svg/productLogos", `${base}.png`);
    expect(pngSize(png)).toEqual(size);
    for (const h of LOGO_VARIANT_HEIGHTS) expect(existsSync(png.replace(/\.png$/, `-h${h}.webp`))).toBe(true);
  });
});
