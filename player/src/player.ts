// From the host's description of a file to a file on screen: decide the format, read the
// bytes where the viewer needs them, show, and report "ready" or "error" once.
import { describe, fetchFile, ReadFailure } from "./fetchFile";
import { type Format, formatFromName, sniffFormat, streamsFromAddress, UnsupportedFile, type View, viewFor } from "./formats";
import type { Host, PreviewedFile } from "./host";
import type { StatusView } from "./status";

/** Each viewer shows its file in the container and returns a short description of it. */
export interface Viewers {
  model(container: HTMLElement, bytes: Uint8Array, format: "glb" | "gltf" | "obj" | "ply"): Promise<string>;
  splat(container: HTMLElement, bytes: Uint8Array, format: "ply" | "splat" | "spz" | "sog" | "ksplat", fileName: string): Promise<string>;
  image(container: HTMLElement, url: string, fileName: string): Promise<string>;
  linearImage(container: HTMLElement, bytes: Uint8Array, format: "hdr" | "exr", fileName: string): Promise<string>;
  video(container: HTMLElement, url: string, fileName: string): Promise<string>;
}

// Each viewer's code loads when a file needs it: an image never waits for the 3D libraries.
export const pageViewers: Viewers = {
  async model(container, bytes, format) {
    const { showModel } = await import("./viewers/model");
    const shown = await showModel(container, bytes, format);
    return shown.points > 0 && shown.triangles === 0
      ? `${format} point cloud, ${shown.points} points`
      : `${format} model, ${shown.meshes} meshes, ${shown.triangles} triangles`;
  },
  async splat(container, bytes, format, fileName) {
    const { showSplat } = await import("./viewers/splat");
    const shown = await showSplat(container, bytes, format, fileName);
    return `${format} splats, ${shown.splats} splats`;
  },
  async image(container, url, fileName) {
    const { showImage } = await import("./viewers/picture");
    const shown = await showImage(container, url, fileName);
    return `image, ${shown.width}×${shown.height}`;
  },
  async linearImage(container, bytes, format, fileName) {
    const { showLinearImage } = await import("./viewers/picture");
    const shown = await showLinearImage(container, bytes, format, fileName);
    return `${format} image, ${shown.width}×${shown.height}`;
  },
  async video(container, url, fileName) {
    const { showVideo } = await import("./viewers/video");
    const video = await showVideo(container, url, fileName);
    return `video, ${video.videoWidth}×${video.videoHeight}, ${video.duration.toFixed(1)} s`;
  },
};

export interface PlayOptions {
  file: PreviewedFile | null;
  host: Host;
  stage: HTMLElement;
  status: StatusView;
  viewers?: Viewers;
  read?: typeof fetchFile;
}

export type Outcome = { type: "ready"; description: string } | { type: "error"; message: string };

export async function play(options: PlayOptions): Promise<Outcome> {
  const { file, host, stage, status } = options;
  const viewers = options.viewers ?? pageViewers;
  const read = options.read ?? fetchFile;
  const fail = (message: string): Outcome => {
    stage.replaceChildren();
    status.failed(message);
    host.post({ type: "error", message });
    return { type: "error", message };
  };
  if (!file) return fail("No file was given to the player.");

  const name = file.fileName;
  document.title = name;
  const started = performance.now();
  try {
    // The name decides; a name without a known extension (the host could not pass one on)
    // leaves it to the file's first bytes.
    let format: Format | null = formatFromName(name) ?? formatFromName(file.filePath);
    let bytes: Uint8Array | null = null;
    if (format === null || !streamsFromAddress(format)) {
      status.loading(`Loading ${name}…`);
      bytes = await read(file.fileUrl, file.fileSize, (received, total) => status.progress(total > 0 ? received / total : null));
      status.progress(null);
      format ??= sniffFormat(bytes);
      if (format === null) return fail(`${name} is not a format the player can show.`);
    }
    const view = viewFor(format, bytes);
    status.loading(`Opening ${name}…`);
    const description = await show(viewers, view, stage, file, bytes);
    status.clear();
    host.post({ type: "ready" });
    host.log("log", `${name}: ${description}, shown in ${Math.round(performance.now() - started)} ms`);
    return { type: "ready", description };
  } catch (error) {
    if (error instanceof ReadFailure) return fail(`Could not read ${name}: ${error.message}.`);
    if (error instanceof UnsupportedFile) return fail(`Could not show ${name}: ${error.message}.`);
    return fail(`Could not show ${name}: ${describe(error)}.`);
  }
}

async function show(viewers: Viewers, view: View, stage: HTMLElement, file: PreviewedFile, bytes: Uint8Array | null): Promise<string> {
  // A file recognised by its bytes is shown from them; otherwise the browser reads the address.
  const address = () => (bytes ? URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>])) : file.fileUrl);
  switch (view.kind) {
    case "model":
      return viewers.model(stage, requireBytes(bytes), view.format);
    case "splat":
      return viewers.splat(stage, requireBytes(bytes), view.format, file.fileName);
    case "image":
      return viewers.image(stage, address(), file.fileName);
    case "hdr-image":
      return viewers.linearImage(stage, requireBytes(bytes), view.format, file.fileName);
    case "video":
      return viewers.video(stage, address(), file.fileName);
  }
}

function requireBytes(bytes: Uint8Array | null): Uint8Array {
  if (!bytes) throw new Error("the file was not read");
  return bytes;
}
