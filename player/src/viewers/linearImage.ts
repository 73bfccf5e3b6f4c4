// HDR (Radiance RGBE) and OpenEXR pictures: decoded to linear RGBA, then brought to display
// bytes. No DOM here: decoding runs in a worker.
import { FloatType } from "three";
import { EXRLoader } from "three/examples/jsm/loaders/EXRLoader.js";
import { HDRLoader } from "three/examples/jsm/loaders/HDRLoader.js";
import { UnsupportedFile, walkExrHeader } from "../formats";

export type LinearFormat = "hdr" | "exr";

export interface LinearImage {
  width: number;
  height: number;
  /** Linear RGBA, row 0 at the top. */
  data: Float32Array;
}

/**
 * Refuses an OpenEXR file whose header is cut off or broken. The EXR reader scans names up
 * to a NUL byte without looking at the end of the buffer, so a cut-off header would keep it
 * scanning forever; such files stop here instead.
 */
export function checkExrHeader(bytes: Uint8Array): void {
  if (walkExrHeader(bytes).kind !== "header") throw new UnsupportedFile("it is not a readable OpenEXR file");
}

export function decodeLinearImage(bytes: Uint8Array, format: LinearFormat): LinearImage {
  if (format === "exr") checkExrHeader(bytes);
  const buffer = bytes.slice().buffer;
  let decoded: { width?: number; height?: number; data?: unknown };
  try {
    decoded = format === "hdr" ? new HDRLoader().setDataType(FloatType).parse(buffer) : new EXRLoader().setDataType(FloatType).parse(buffer);
  } catch (error) {
    throw new UnsupportedFile(`the image could not be decoded (${error instanceof Error ? error.message : error})`);
  }
  const { width, height, data } = decoded;
  if (!width || !height || !(data instanceof Float32Array) || data.length < width * height * 4) {
    throw new UnsupportedFile("the image could not be decoded");
  }
  // The EXR reader hands out texture rows, bottom row first.
  return { width, height, data: format === "exr" ? flipRows(data, width, height) : data };
}

function flipRows(data: Float32Array, width: number, height: number): Float32Array {
  const flipped = new Float32Array(width * height * 4);
  const row = width * 4;
  for (let y = 0; y < height; y++) flipped.set(data.subarray(y * row, (y + 1) * row), (height - 1 - y) * row);
  return flipped;
}

/** sRGB transfer of a linear value, clipped to the displayable range. */
export function linearToSrgbByte(value: number): number {
  const v = Number.isFinite(value) ? Math.min(Math.max(value, 0), 1) : 0;
  const encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * Math.pow(v, 1 / 2.4) - 0.055;
  return Math.round(encoded * 255);
}

export function toDisplayPixels(image: LinearImage): Uint8ClampedArray<ArrayBuffer> {
  const pixels = new Uint8ClampedArray(image.width * image.height * 4);
  for (let i = 0; i < pixels.length; i += 4) {
    pixels[i] = linearToSrgbByte(image.data[i]);
    pixels[i + 1] = linearToSrgbByte(image.data[i + 1]);
    pixels[i + 2] = linearToSrgbByte(image.data[i + 2]);
    const alpha = image.data[i + 3];
    pixels[i + 3] = Number.isFinite(alpha) ? Math.round(Math.min(Math.max(alpha, 0), 1) * 255) : 255;
  }
  return pixels;
}
