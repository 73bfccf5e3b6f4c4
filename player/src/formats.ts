// Which viewer shows a file: by its extension, and by its first bytes where the extension
// says nothing (a name the host could not pass on) or is ambiguous (a PLY holds either a
// mesh or gaussian splats).

export type Format =
  | "glb"
  | "gltf"
  | "obj"
  | "ply"
  | "splat"
  | "spz"
  | "sog"
  | "ksplat"
  | "image"
  | "hdr"
  | "exr"
  | "video";

/** How a format is shown, once PLY files are told apart. */
export type View =
  | { kind: "model"; format: "glb" | "gltf" | "obj" | "ply" }
  | { kind: "splat"; format: "ply" | "splat" | "spz" | "sog" | "ksplat" }
  | { kind: "image" }
  | { kind: "hdr-image"; format: "hdr" | "exr" }
  | { kind: "video" };

const BY_EXTENSION: Record<string, Format> = {
  glb: "glb",
  gltf: "gltf",
  obj: "obj",
  ply: "ply",
  splat: "splat",
  spz: "spz",
  sog: "sog",
  ksplat: "ksplat",
  jpg: "image",
  jpeg: "image",
  png: "image",
  webp: "image",
  hdr: "hdr",
  exr: "exr",
  mp4: "video",
  mov: "video",
  webm: "video",
};

/**
 * The extension of the last component of a path or name, lower-cased in ASCII: the text
 * after its last "."; none when the component has no ".", only a leading one, or is "..".
 */
export function extensionOf(name: string): string | null {
  const component = name.split("/").pop() ?? "";
  const dot = component.lastIndexOf(".");
  if (dot <= 0 || component === "..") return null;
  return component.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function formatFromName(name: string): Format | null {
  const extension = extensionOf(name);
  return extension !== null && Object.hasOwn(BY_EXTENSION, extension) ? BY_EXTENSION[extension] : null;
}

const ascii = (bytes: Uint8Array, start: number, length: number) =>
  String.fromCharCode(...bytes.subarray(start, start + length));

const startsWith = (bytes: Uint8Array, signature: readonly number[], offset = 0) =>
  bytes.length >= offset + signature.length && signature.every((b, i) => bytes[offset + i] === b);

/** Recognises a format from the first bytes of a file; null when nothing matches. */
export function sniffFormat(bytes: Uint8Array): Format | null {
  if (ascii(bytes, 0, 4) === "glTF") return "glb";
  if (/^ply\r?\n/.test(ascii(bytes, 0, 5))) return "ply";
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "image";
  if (ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return "image";
  if (/^#\?(RADIANCE|RGBE)/.test(ascii(bytes, 0, 10))) return "hdr";
  if (startsWith(bytes, [0x76, 0x2f, 0x31, 0x01])) return "exr";
  if (startsWith(bytes, [0x1a, 0x45, 0xdf, 0xa3])) return "video";
  if (ascii(bytes, 4, 4) === "ftyp") return "video";
  if (startsWith(bytes, [0x1f, 0x8b])) return "spz";
  if (startsWith(bytes, [0x50, 0x4b, 0x03, 0x04])) return "sog";
  const head = new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(0, 4096));
  if (/^\s*\{/.test(head) && head.includes('"asset"')) return "gltf";
  if (/^(v|vn|vt|f|o|g|mtllib|usemtl)\s/m.test(head) && /^v\s+-?[\d.]/m.test(head)) return "obj";
  return null;
}

/**
 * How many first bytes of a file are read before anything is decided: every header checked
 * here fits (PLY headers end within this in practice; a longer one is not a PLY we read).
 */
export const HEAD_BYTES = 64 * 1024;

/** The property names of every element of a PLY header, or null when there is no header. */
export function plyProperties(bytes: Uint8Array): Set<string> | null {
  const head = new TextDecoder("latin1").decode(bytes.subarray(0, HEAD_BYTES));
  if (!/^ply\r?\n/.test(head)) return null;
  const end = head.search(/\bend_header\r?\n/);
  if (end < 0) return null;
  const names = new Set<string>();
  for (const line of head.slice(0, end).split(/\r?\n/)) {
    const words = line.trim().split(/\s+/);
    if (words[0] !== "property") continue;
    // "property list <count type> <item type> <name>" or "property <type> <name>"
    const name = words[1] === "list" ? words[4] : words[2];
    if (name) names.add(name);
  }
  return names;
}

/**
 * A PLY holds gaussian splats when its vertices carry splat coefficients: the colour's
 * zeroth spherical harmonic, or scale and rotation, or the packed fields of the
 * compressed splat layout.
 */
export function plyHoldsSplats(properties: Set<string>): boolean {
  return (
    properties.has("f_dc_0") ||
    properties.has("packed_position") ||
    (properties.has("scale_0") && properties.has("rot_0"))
  );
}

/** The file cannot be shown: `reason` in words, `detail` what a reader said about it. */
export class UnsupportedFile extends Error {
  constructor(
    readonly reason: string,
    readonly detail?: string,
  ) {
    super(detail ? `${reason} (${detail})` : reason);
  }
}

/** Decides how to show a file whose bytes are known (models, splats, sniffed files). */
export function viewFor(format: Format, bytes: Uint8Array | null): View {
  switch (format) {
    case "glb":
    case "gltf":
    case "obj":
      return { kind: "model", format };
    case "ply": {
      const properties = bytes ? plyProperties(bytes) : null;
      if (!properties) throw new UnsupportedFile("it is not a PLY file", "no PLY header in its first 64 KB");
      return plyHoldsSplats(properties) ? { kind: "splat", format: "ply" } : { kind: "model", format: "ply" };
    }
    case "splat":
    case "spz":
    case "sog":
    case "ksplat":
      return { kind: "splat", format };
    case "image":
      return { kind: "image" };
    case "hdr":
    case "exr":
      return { kind: "hdr-image", format };
    case "video":
      return { kind: "video" };
  }
}

// How much of a file the page takes. The web process that draws a preview holds, by
// WebKit's default, at most the smaller of the machine's memory and 3 GB before it sheds
// caches and slows; everything below keeps one preview well inside that.

/**
 * Files read whole (models, pictures, SOG archives): the page holds the bytes and the
 * decoders build at least one copy of their content beside them.
 */
export const MAX_READ_BYTES = 1_000_000_000;

/**
 * Splat files the renderer decodes piece by piece: the page keeps the decoded splats, not
 * the file, at 16 bytes a splat plus sort buffers and their textures, so the bound is on the
 * number of splats a file declares.
 */
export const MAX_SPLATS = 16 * 1024 * 1024;

/** A decoded stream still has to end: no splat format spends more than this a splat. */
const MAX_BYTES_PER_SPLAT = 1024;

/** What the page reads of a file, once its first bytes passed the checks of its format. */
export type Reading =
  | { how: "whole"; limit: number }
  | { how: "stream"; limit: number }
  | { how: "address" };

export interface Plan {
  view: View;
  reading: Reading;
}

const whole: Reading = { how: "whole", limit: MAX_READ_BYTES };

const u32 = (bytes: Uint8Array, at: number) =>
  bytes.length >= at + 4 ? new DataView(bytes.buffer, bytes.byteOffset + at, 4).getUint32(0, true) : -1;

/** Splat files declare their splats (`how`: where the count comes from): at least one, and within the bound. */
function splatsWithin(count: number, how: string): Reading {
  if (count === 0) throw new UnsupportedFile("the file holds no splats");
  if (count > MAX_SPLATS) {
    const number = (n: number) => n.toLocaleString("en");
    throw new UnsupportedFile("it holds too many splats to preview", `${how} ${number(count)}; at most ${number(MAX_SPLATS)} can be shown`);
  }
  return { how: "stream", limit: Math.max(count * MAX_BYTES_PER_SPLAT, HEAD_BYTES) };
}

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * Checks the first bytes of a file against its format before its body is read, and says
 * how to show it and how much of it to read. `size` is the file's size, 0 when unknown.
 * A file that is not what its name says is refused here, with the reason in words.
 */
export async function planFor(format: Format, head: Uint8Array, size: number): Promise<Plan> {
  const refuse = (what: string, detail: string): never => {
    throw new UnsupportedFile(`it is not ${what}`, detail);
  };
  switch (format) {
    case "glb":
      if (ascii(head, 0, 4) !== "glTF") refuse("a binary glTF model", 'it does not begin with "glTF"');
      if (u32(head, 4) !== 2) refuse("a glTF 2.0 model", `its header says version ${u32(head, 4)}`);
      return { view: viewFor(format, head), reading: whole };
    case "gltf":
      if (!/^\uFEFF?\s*\{/.test(new TextDecoder("utf-8").decode(head.subarray(0, 256)))) refuse("a glTF model", "it does not begin with a JSON object");
      return { view: viewFor(format, head), reading: whole };
    case "obj":
      if (head.includes(0)) refuse("an OBJ model", "it holds binary data where OBJ has text");
      return { view: viewFor(format, head), reading: whole };
    case "ply": {
      if (!/^ply\r?\n/.test(ascii(head, 0, 5))) refuse("a PLY file", 'it does not begin with "ply"');
      const view = viewFor(format, head);
      if (view.kind !== "splat") return { view, reading: whole };
      const text = new TextDecoder("latin1").decode(head.subarray(0, HEAD_BYTES));
      const declared = /^element vertex (\d+)\s*$/m.exec(text.slice(0, text.search(/\bend_header\r?\n/)));
      return { view, reading: splatsWithin(declared ? Number(declared[1]) : 0, "its header declares") };
    }
    case "splat": {
      // The format has no header: 32 bytes a splat, nothing else.
      if (size === 0) return { view: viewFor(format, head), reading: { how: "stream", limit: MAX_SPLATS * 32 } };
      if (size % 32 !== 0) refuse("a .splat file", `${size} bytes is not a whole number of 32-byte splats`);
      return { view: viewFor(format, head), reading: splatsWithin(size / 32, "its size makes") };
    }
    case "spz": {
      if (head[0] !== 0x1f || head[1] !== 0x8b) refuse("an SPZ file", "it is not gzip-compressed");
      const start = await gunzipStart(head, 16);
      if (start.length < 16 || u32(start, 0) !== 0x5053474e) refuse("an SPZ file", 'its data does not begin with "NGSP"');
      const version = u32(start, 4);
      if (version < 1 || version > 3) refuse("an SPZ file it can read", `SPZ version ${version}`);
      return { view: viewFor(format, head), reading: splatsWithin(u32(start, 8), "its header declares") };
    }
    case "ksplat": {
      const [major, minor] = head;
      const sections = u32(head, 8);
      const count = u32(head, 16);
      if (head.length < 4096 + 1024 || major !== 0 || minor < 1 || sections < 1 || sections > u32(head, 4) || count > u32(head, 12)) {
        refuse("a KSPLAT file", "its header is not that of a KSPLAT file");
      }
      return { view: viewFor(format, head), reading: splatsWithin(count, "its header declares") };
    }
    case "sog":
      if (u32(head, 0) !== 0x04034b50) refuse("a SOG file", "it is not a zip archive");
      return { view: viewFor(format, head), reading: whole };
    case "image":
      if (!startsWith(head, PNG) && !startsWith(head, [0xff, 0xd8, 0xff]) && !(ascii(head, 0, 4) === "RIFF" && ascii(head, 8, 4) === "WEBP")) {
        refuse("a PNG, JPEG or WebP picture", "its first bytes are those of none of them");
      }
      return { view: viewFor(format, head), reading: whole };
    case "hdr":
      if (!/^#\?(RADIANCE|RGBE)/.test(ascii(head, 0, 10))) refuse("a Radiance HDR picture", 'it does not begin with "#?RADIANCE"');
      return { view: viewFor(format, head), reading: whole };
    case "exr":
      if (!startsWith(head, [0x76, 0x2f, 0x31, 0x01])) refuse("an OpenEXR picture", "it does not begin with the OpenEXR signature");
      return { view: viewFor(format, head), reading: whole };
    case "video":
      return { view: viewFor(format, head), reading: { how: "address" } };
  }
}

/** The first `length` bytes of a gzip stream of which only the start is at hand. */
async function gunzipStart(gzipped: Uint8Array, length: number): Promise<Uint8Array> {
  const input = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(gzipped);
      controller.close();
    },
  });
  const reader = input.pipeThrough(new DecompressionStream("gzip") as ReadableWritablePair<Uint8Array, Uint8Array>).getReader();
  const out: number[] = [];
  try {
    while (out.length < length) {
      const { done, value } = await reader.read();
      if (done) break;
      out.push(...value.subarray(0, length - out.length));
    }
  } catch {
    // A cut-off or broken stream: whatever came out before is all there is.
  } finally {
    reader.cancel().catch(() => {});
  }
  return new Uint8Array(out);
}
