// Decodes one HDR or EXR picture off the page's thread and answers with display bytes.
import { decodeLinearImage, type LinearFormat, toDisplayPixels } from "./linearImage";

export type DecodeRequest = { bytes: Uint8Array; format: LinearFormat };
export type DecodeAnswer = { ok: true; width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer> } | { ok: false; message: string };

self.onmessage = (event: MessageEvent<DecodeRequest>) => {
  let answer: DecodeAnswer;
  try {
    const image = decodeLinearImage(event.data.bytes, event.data.format);
    answer = { ok: true, width: image.width, height: image.height, pixels: toDisplayPixels(image) };
  } catch (error) {
    answer = { ok: false, message: error instanceof Error ? error.message : String(error) };
  }
  (self as unknown as Worker).postMessage(answer, answer.ok ? [answer.pixels.buffer] : []);
};
