// Video: the browser's own player, with its controls, straight from the file's address
// (the hosts answer byte ranges where seeking needs them).
import { MAX_VIDEO_PIXELS, number, settleWithin, UnsupportedFile } from "../formats";

const MEDIA_ERRORS: Record<number, string> = {
  1: "playback was stopped",
  2: "the video could not be read",
  3: "the video could not be decoded",
  4: "this video format cannot be played here",
};

export function mediaErrorText(error: MediaError | null): string {
  if (!error) return "the video could not be played";
  const base = MEDIA_ERRORS[error.code] ?? "the video could not be played";
  return error.message ? `${base} (${error.message})` : base;
}

/** A video whose first frame has not come after this long is stuck on a damaged file. */
const START_LIMIT_MS = 60_000;

export function showVideo(container: HTMLElement, url: string, fileName: string): Promise<HTMLVideoElement> {
  const video = document.createElement("video");
  video.className = "video";
  video.controls = true;
  video.playsInline = true;
  video.preload = "auto";
  video.setAttribute("aria-label", fileName);
  const started = new Promise<HTMLVideoElement>((resolve, reject) => {
    // Frames larger than any codec level allows are refused as soon as their size is known,
    // and the decoder let go (below), before it fills memory with them.
    video.addEventListener(
      "loadedmetadata",
      () => {
        const { videoWidth: width, videoHeight: height } = video;
        if (width * height <= MAX_VIDEO_PIXELS) return;
        reject(new UnsupportedFile("its frames are too large to play", `${number(width)} × ${number(height)} pixels; at most ${number(MAX_VIDEO_PIXELS)} can be shown`));
      },
      { once: true },
    );
    video.addEventListener("loadeddata", () => resolve(video), { once: true });
    video.addEventListener("error", () => reject(new UnsupportedFile(mediaErrorText(video.error))), { once: true });
    video.src = url;
    container.append(video);
  });
  return settleWithin(started, START_LIMIT_MS, "its first frame did not come; the file looks damaged").catch((error: unknown) => {
    // Whatever stopped it, the decoder lets go of the file.
    video.removeAttribute("src");
    video.load();
    throw error;
  });
}
