import { describe, expect, it } from "vitest";
import { bandsExr, bandsHdr } from "../../tools/make-fixtures.mjs";
import { UnsupportedFile } from "../formats";
import { checkExrHeader, decodeLinearImage, linearToSrgbByte, toDisplayPixels } from "./linearImage";

describe("linear light to display bytes", () => {
  it.each([
    [0, 0],
    [1, 255],
    [0.5, 188],
    [0.0031308, 10],
    [4, 255],
    [-1, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%f → %i", (value, byte) => {
    expect(linearToSrgbByte(value)).toBe(byte);
  });

  it("keeps alpha, clipped", () => {
    const pixels = toDisplayPixels({ width: 2, height: 1, data: new Float32Array([0, 0, 0, 0.5, 1, 1, 1, 7]) });
    expect([...pixels]).toEqual([0, 0, 0, 128, 255, 255, 255, 255]);
  });
});

describe("HDR and EXR pictures", () => {
  const pixel = (image: { width: number; data: Float32Array }, x: number, y: number) =>
    [...image.data.subarray((y * image.width + x) * 4, (y * image.width + x) * 4 + 3)].map((v) => Math.round(v * 100) / 100);

  it.each([
    ["hdr", bandsHdr(), [1.8, 0.5, 0.3]],
    ["exr", bandsExr(), [0.9, 0.25, 0.15]],
  ] as const)("%s: upright, with the stored values", (format, bytes, top) => {
    const image = decodeLinearImage(bytes, format);
    expect([image.width, image.height]).toEqual([96, 64]);
    pixel(image, 10, 2).forEach((v, i) => expect(v).toBeCloseTo(top[i], 1));
    pixel(image, 10, 61).forEach((v, i) => expect(v).toBeCloseTo([0.15, 0.35, 0.9][i], 1));
  });

  it.each([
    ["hdr", new TextEncoder().encode("#?RADIANCE\nnonsense")],
    ["exr", new Uint8Array([0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 1, 2, 3])],
    ["exr", bandsExr().subarray(0, 40)],
  ] as const)("a broken or cut-off %s picture is refused", (format, bytes) => {
    expect(() => decodeLinearImage(bytes, format)).toThrow(UnsupportedFile);
  });
});

describe("EXR headers are walked within the file", () => {
  const exr = bandsExr();
  const multiPart = (() => {
    const b = Uint8Array.from(bandsExr());
    b[5] |= 0x10;
    return b;
  })();
  it.each([
    ["a whole header", exr, true],
    ["cut after the magic", exr.subarray(0, 8), false],
    ["cut inside an attribute name", exr.subarray(0, 12), false],
    ["cut inside an attribute value", exr.subarray(0, 40), false],
    ["an attribute size past the end", (() => { const b = Uint8Array.from(exr); b.set([0xff, 0xff, 0xff, 0x7f], 8 + 9 + 7); return b; })(), false],
    ["an empty header", new Uint8Array([0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 0]), false],
    ["not an EXR", new Uint8Array(16), false],
    // A multi-part list needs its closing empty header; the single header above has none.
    ["a multi-part list without its end", multiPart.subarray(0, exr.indexOf(0x00, 300) + 1), false],
  ])("%s", (_label, bytes, readable) => {
    if (readable) expect(() => checkExrHeader(bytes)).not.toThrow();
    else expect(() => checkExrHeader(bytes)).toThrow(UnsupportedFile);
  });
});
