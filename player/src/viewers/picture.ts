// Pictures: what the browser decodes itself goes in an <img>; HDR and EXR pictures are
// decoded in a worker and shown, clipped to the display's range, on a canvas.
import { settleWithin, UnsupportedFile } from "../formats";
import type { LinearFormat } from "./linearImage";
import type { DecodeAnswer } from "./linearImage.worker";

/** A decoder still busy after this long is stuck on a damaged file. */
const DECODE_LIMIT_MS = 60_000;
const STUCK = "decoding did not finish; the file looks damaged";

export async function showImage(container: HTMLElement, url: string, fileName: string): Promise<{ width: number; height: number }> {
  const image = document.createElement("img");
  image.className = "picture";
  image.alt = fileName;
  image.decoding = "async";
  image.src = url;
  const decoded = image.decode().catch(() => {
    throw new UnsupportedFile("the image could not be decoded");
  });
  await settleWithin(decoded, DECODE_LIMIT_MS, STUCK);
  container.append(image);
  return { width: image.naturalWidth, height: image.naturalHeight };
}

export function decodeInWorker(bytes: Uint8Array, format: LinearFormat, limitMs = DECODE_LIMIT_MS): Promise<Extract<DecodeAnswer, { ok: true }>> {
  const worker = new Worker(new URL("./linearImage.worker.ts", import.meta.url), { type: "module" });
  const answer = new Promise<Extract<DecodeAnswer, { ok: true }>>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<DecodeAnswer>) => {
      if (event.data.ok) resolve(event.data);
      else reject(new UnsupportedFile(event.data.message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new UnsupportedFile(`the image could not be decoded (${event.message || "decoder failed"})`));
    };
    worker.postMessage({ bytes, format });
  });
  return settleWithin(answer, limitMs, STUCK).finally(() => worker.terminate());
}

export async function showLinearImage(container: HTMLElement, bytes: Uint8Array, format: LinearFormat, fileName: string): Promise<{ width: number; height: number }> {
  const { width, height, pixels } = await decodeInWorker(bytes, format);
  const canvas = document.createElement("canvas");
  canvas.className = "picture";
  canvas.width = width;
  canvas.height = height;
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", fileName);
  const context = canvas.getContext("2d");
  if (!context) throw new UnsupportedFile("there is no canvas to draw the image on");
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
  container.append(canvas);
  return { width, height };
}
