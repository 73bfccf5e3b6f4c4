// From the host's description of a file to a file on screen: decide the format, check the
// file's first bytes against it, read the rest as far as the viewer needs it, show, and
// report "ready" or "error" once.
import { describe, openFile, type Open, ReadFailure, TooLarge } from "./fetchFile";
import { checkModelSize, checkPictureSize, checkSogSplats, type Format, formatFromName, planFor, sniffFormat, UnsupportedFile, type View, viewFor } from "./formats";
import type { Host, PreviewedFile } from "./host";
import type { StatusView } from "./status";

/** A splat file for the renderer: whole, or as a stream it decodes piece by piece. */
export type SplatSource = { bytes: Uint8Array } | { stream: ReadableStream<Uint8Array>; length: number };

/** Each viewer shows its file in the container and returns a short description of it. */
export interface Viewers {
  /** Starts loading the code of the viewer of `kind`, while the file is read. */
  prepare?(kind: View["kind"]): void;
  model(container: HTMLElement, bytes: Uint8Array, format: "glb" | "gltf" | "obj" | "ply"): Promise<string>;
  splat(container: HTMLElement, source: SplatSource, format: "ply" | "splat" | "spz" | "sog" | "ksplat", fileName: string): Promise<string>;
  image(container: HTMLElement, url: string, fileName: string): Promise<string>;
  linearImage(container: HTMLElement, bytes: Uint8Array, format: "hdr" | "exr", fileName: string): Promise<string>;
  video(container: HTMLElement, url: string, fileName: string): Promise<string>;
}

// Each viewer's code loads when a file needs it: an image never waits for the 3D libraries.
// Loading the same module again gives the load already made.
const viewerCode = {
  model: () => import("./viewers/model"),
  splat: () => import("./viewers/splat"),
  image: () => import("./viewers/picture"),
  "hdr-image": () => import("./viewers/picture"),
  video: () => import("./viewers/video"),
} satisfies Record<View["kind"], () => Promise<unknown>>;

export const pageViewers: Viewers = {
  prepare(kind) {
    // A load that fails fails again, with its reason, when the viewer is shown.
    viewerCode[kind]().catch(() => {});
  },
  async model(container, bytes, format) {
    const { showModel } = await viewerCode.model();
    const shown = await showModel(container, bytes, format);
    return shown.points > 0 && shown.triangles === 0
      ? `${format} point cloud, ${shown.points} points`
      : `${format} model, ${shown.meshes} meshes, ${shown.triangles} triangles`;
  },
  async splat(container, source, format, fileName) {
    const { showSplat } = await viewerCode.splat();
    const shown = await showSplat(container, source, format, fileName);
    return `${format} splats, ${shown.splats} splats`;
  },
  async image(container, url, fileName) {
    const { showImage } = await viewerCode.image();
    const shown = await showImage(container, url, fileName);
    return `image, ${shown.width}×${shown.height}`;
  },
  async linearImage(container, bytes, format, fileName) {
    const { showLinearImage } = await viewerCode["hdr-image"]();
    const shown = await showLinearImage(container, bytes, format, fileName);
    return `${format} image, ${shown.width}×${shown.height}`;
  },
  async video(container, url, fileName) {
    const { showVideo } = await viewerCode.video();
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
  open?: Open;
}

export type Outcome = { type: "ready"; description: string } | { type: "error"; message: string };

/** What a person reads when a file cannot be shown: the file, the reason, then the detail. */
export function failureMessage(name: string, reason: string, detail?: string): string {
  return `${name} could not be shown: ${reason}${detail ? ` (${detail})` : ""}.`;
}

/** Why a viewer failed, in words, when it did not say itself. */
const VIEW_FAILURES: Record<View["kind"], string> = {
  model: "the model in it could not be read",
  splat: "the splats in it could not be read",
  image: "the picture could not be decoded",
  "hdr-image": "the picture could not be decoded",
  video: "the video could not be played",
};

export async function play(options: PlayOptions): Promise<Outcome> {
  const { file, host, stage, status } = options;
  const viewers = options.viewers ?? pageViewers;
  const open = options.open ?? openFile;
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
  let view: View | null = null;
  try {
    // The name decides; a name without a known extension (the host could not pass one on)
    // leaves it to the file's first bytes.
    let format: Format | null = formatFromName(name) ?? formatFromName(file.filePath);
    // A PLY holds a mesh or splats: its first bytes tell which.
    if (format !== null && format !== "ply") viewers.prepare?.(viewFor(format, null).kind);
    let description: string;
    if (format === "video") {
      view = { kind: "video" };
      status.loading(`Opening ${name}…`);
      description = await viewers.video(stage, file.fileUrl, name);
    } else {
      status.loading(`Loading ${name}…`);
      const opened = await open(file.fileUrl, file.fileSize);
      try {
        format ??= sniffFormat(opened.head);
        if (format === null) return fail(failureMessage(name, "it is not a kind of file the player knows"));
        const plan = await planFor(format, opened.head, opened.size);
        view = plan.view;
        const progress = (received: number, total: number) => status.progress(total > 0 ? received / total : null);
        if (plan.reading.how === "address") {
          opened.close();
          status.loading(`Opening ${name}…`);
          description = await show(viewers, plan.view, stage, file, null);
        } else if (plan.reading.how === "stream" && plan.view.kind === "splat") {
          const stream = opened.stream(plan.reading.limit, progress);
          description = await viewers.splat(stage, { stream, length: opened.size }, plan.view.format, name);
        } else {
          const bytes = await opened.readAll(plan.reading.limit, progress);
          status.progress(null);
          status.loading(`Opening ${name}…`);
          description = await show(viewers, plan.view, stage, file, bytes);
        }
      } finally {
        opened.close();
      }
    }
    status.clear();
    host.post({ type: "ready" });
    host.log("log", `${name}: ${description}, shown in ${Math.round(performance.now() - started)} ms`);
    return { type: "ready", description };
  } catch (error) {
    if (error instanceof ReadFailure || error instanceof UnsupportedFile) return fail(failureMessage(name, error.reason, error.detail));
    if (error instanceof TooLarge) return fail(failureMessage(name, error.message));
    return fail(failureMessage(name, view ? VIEW_FAILURES[view.kind] : "it could not be read", describe(error)));
  }
}

async function show(viewers: Viewers, view: View, stage: HTMLElement, file: PreviewedFile, bytes: Uint8Array | null): Promise<string> {
  switch (view.kind) {
    case "model":
      if (view.format === "glb" || view.format === "gltf") checkModelSize(requireBytes(bytes), view.format);
      return viewers.model(stage, requireBytes(bytes), view.format);
    case "splat":
      // Only SOG archives are read whole; their splat count is inside.
      if (view.format === "sog") await checkSogSplats(requireBytes(bytes));
      return viewers.splat(stage, { bytes: requireBytes(bytes) }, view.format, file.fileName);
    case "image": {
      // The picture is shown from the bytes already read and checked; its header is checked
      // whole now (a JPEG's frame header may lie beyond the first bytes).
      checkPictureSize("image", requireBytes(bytes));
      const url = URL.createObjectURL(new Blob([requireBytes(bytes) as Uint8Array<ArrayBuffer>]));
      try {
        return await viewers.image(stage, url, file.fileName);
      } finally {
        // The picture is decoded (or refused): the copy of the file behind the address can go.
        URL.revokeObjectURL(url);
      }
    }
    case "hdr-image":
      checkPictureSize(view.format, requireBytes(bytes));
      return viewers.linearImage(stage, requireBytes(bytes), view.format, file.fileName);
    case "video":
      return viewers.video(stage, file.fileUrl, file.fileName);
  }
}

function requireBytes(bytes: Uint8Array | null): Uint8Array {
  if (!bytes) throw new Error("the file was not read");
  return bytes;
}
