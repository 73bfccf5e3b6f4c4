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

const EXR = [0x76, 0x2f, 0x31, 0x01];

/** Recognises a format from the first bytes of a file; null when nothing matches. */
export function sniffFormat(bytes: Uint8Array): Format | null {
  if (ascii(bytes, 0, 4) === "glTF") return "glb";
  if (/^ply\r?\n/.test(ascii(bytes, 0, 5))) return "ply";
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "image";
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return "image";
  if (ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return "image";
  if (/^#\?(RADIANCE|RGBE)/.test(ascii(bytes, 0, 10))) return "hdr";
  if (startsWith(bytes, EXR)) return "exr";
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

/**
 * A decoder's answer within `ms`: after that the file is taken to be damaged (`reason`), so
 * a person is never left waiting on one that never answers.
 */
export function settleWithin<T>(work: Promise<T>, ms: number, reason: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new UnsupportedFile(reason)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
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

/** A count as a person reads it: 16,777,216. */
export const number = (n: number) => n.toLocaleString("en");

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
    throw new UnsupportedFile("it holds too many splats to preview", `${how} ${number(count)}; at most ${number(MAX_SPLATS)} can be shown`);
  }
  return { how: "stream", limit: Math.max(count * MAX_BYTES_PER_SPLAT, HEAD_BYTES) };
}

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * Pixels a PNG, JPEG or WebP picture may have. WebKit decodes a picture whole, at 4 bytes a
 * pixel, however small the file: this keeps that within the 1 GB of files read whole (and
 * is the largest canvas WebKit makes, 16384 × 16384).
 */
export const MAX_PICTURE_PIXELS = 16384 * 16384;

/**
 * Pixels an HDR or EXR picture may have. Those are decoded to 32-bit floats, 16 bytes a
 * pixel, beside the decoder's own copy, the display bytes and the canvas: 8192 × 4096, the
 * size of an 8K environment map, keeps all of it near 1.3 GB.
 */
export const MAX_LINEAR_PIXELS = 8192 * 4096;

/**
 * Pixels a video's frames may have: the largest frame any level of H.264, H.265, VP9 or AV1
 * allows (8192 × 4352). A decoder keeps several frames; one larger still, which a file of a
 * few hundred kilobytes can declare, took the program past 3 GB.
 */
export const MAX_VIDEO_PIXELS = 35_651_584;

export interface PictureSize {
  width: number;
  height: number;
}

const u16be = (bytes: Uint8Array, at: number) => (bytes[at] << 8) | bytes[at + 1];
const u32be = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset + at, 4).getUint32(0);

/** A JPEG's size from its frame header; null when the bytes end before it. */
function jpegSize(bytes: Uint8Array): PictureSize | null {
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2; // markers without a length
      continue;
    }
    // Start of frame: every 0xC0-0xCF but the table markers C4, C8 and CC.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return at + 9 <= bytes.length ? { height: u16be(bytes, at + 5), width: u16be(bytes, at + 7) } : null;
    }
    if (marker === 0xda || marker === 0xd9) return null; // image data before any frame header
    at += 2 + u16be(bytes, at + 2);
  }
  return null;
}

function webpSize(bytes: Uint8Array): PictureSize | null {
  if (bytes.length < 30) return null;
  const u24 = (at: number) => bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
  switch (ascii(bytes, 12, 4)) {
    case "VP8X":
      return { width: u24(24) + 1, height: u24(27) + 1 };
    case "VP8L": {
      const bits = u32(bytes, 21);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    case "VP8 ":
      return { width: (bytes[26] | (bytes[27] << 8)) & 0x3fff, height: (bytes[28] | (bytes[29] << 8)) & 0x3fff };
    default:
      return null;
  }
}

/** A Radiance picture's size from the resolution line after its header ("-Y 64 +X 96"). */
function hdrSize(bytes: Uint8Array): PictureSize | null {
  const text = new TextDecoder("latin1").decode(bytes.subarray(0, HEAD_BYTES));
  const end = text.indexOf("\n\n");
  if (end < 0) return null;
  const line = /^([-+])([XY]) (\d+) ([-+])([XY]) (\d+)\r?\n/.exec(text.slice(end + 2));
  if (!line || line[2] === line[5]) return null;
  const [first, second] = [Number(line[3]), Number(line[6])];
  return line[2] === "Y" ? { width: second, height: first } : { width: first, height: second };
}

/** What walking an OpenEXR header found: its largest data window, or where it stopped. */
export type ExrHeader = { kind: "header"; size: PictureSize | null } | { kind: "cut" } | { kind: "broken" };

/**
 * Walks the attribute list of an OpenEXR header (every part's, in a multi-part file) with
 * bounds checks, and reads the data windows on the way.
 */
export function walkExrHeader(bytes: Uint8Array): ExrHeader {
  if (bytes.length < 8 || !startsWith(bytes, EXR)) return { kind: "broken" };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const multiPart = (bytes[5] & 0x10) !== 0;
  let at = 8;
  let size: PictureSize | null = null;
  // The length of the NUL-terminated text at `at`, which it passes; -1 when the bytes end first.
  const text = () => {
    const end = bytes.indexOf(0, at);
    if (end < 0) return -1;
    const length = end - at;
    at = end + 1;
    return length;
  };
  for (;;) {
    let attributes = 0;
    for (;;) {
      const nameStart = at;
      const nameLength = text();
      if (nameLength < 0) return { kind: "cut" };
      if (nameLength === 0) break;
      const typeStart = at;
      if (text() < 0) return { kind: "cut" };
      if (at + 4 > bytes.length) return { kind: "cut" };
      const length = view.getUint32(at, true);
      at += 4;
      if (length > bytes.length - at) return { kind: "cut" };
      if (ascii(bytes, nameStart, nameLength) === "dataWindow" && ascii(bytes, typeStart, 6) === "box2i\0" && length === 16) {
        const [xMin, yMin, xMax, yMax] = [0, 4, 8, 12].map((offset) => view.getInt32(at + offset, true));
        const window = { width: xMax - xMin + 1, height: yMax - yMin + 1 };
        if (!size || window.width * window.height > size.width * size.height) size = window;
      }
      at += length;
      attributes += 1;
    }
    // One header, or a list of part headers closed by an empty one.
    if (!multiPart) return attributes === 0 ? { kind: "broken" } : { kind: "header", size };
    if (attributes === 0) return { kind: "header", size };
  }
}

/** The size a picture's header declares; null when the bytes at hand do not tell. */
export function pictureSize(format: "image" | "hdr" | "exr", bytes: Uint8Array): PictureSize | null {
  if (format === "hdr") return hdrSize(bytes);
  if (format === "exr") {
    const header = walkExrHeader(bytes);
    return header.kind === "header" ? header.size : null;
  }
  if (startsWith(bytes, PNG)) return bytes.length >= 24 && ascii(bytes, 12, 4) === "IHDR" ? { width: u32be(bytes, 16), height: u32be(bytes, 20) } : null;
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return jpegSize(bytes);
  if (ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return webpSize(bytes);
  return null;
}

const KTX2 = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];

/** The JSON text of a glTF file: a .gltf whole, a .glb's first chunk; null when a .glb has none. */
export function gltfJsonText(bytes: Uint8Array, format: "glb" | "gltf"): string | null {
  if (format === "gltf") return new TextDecoder().decode(bytes);
  // Header (12 bytes), then the first chunk's length and type: the JSON chunk.
  if (bytes.length < 20 || u32(bytes, 16) !== 0x4e4f534a) return null;
  return new TextDecoder().decode(bytes.subarray(20, 20 + u32(bytes, 12)));
}

/** A .glb's binary chunk, which follows the JSON chunk; null when it has none. */
function glbBinary(bytes: Uint8Array): Uint8Array | null {
  const at = 20 + u32(bytes, 12);
  const length = u32(bytes, at);
  if (length < 0 || u32(bytes, at + 4) !== 0x004e4942 || at + 8 + length > bytes.length) return null;
  return bytes.subarray(at + 8, at + 8 + length);
}

/** Up to `length` bytes from `offset` of a base64 data URI's content; null for any other URI. */
function dataUriBytes(uri: string, offset: number, length: number): Uint8Array | null {
  const match = /^data:[^,]*;base64,/.exec(uri);
  if (!match) return null;
  const skip = offset % 3;
  const from = match[0].length + ((offset - skip) / 3) * 4;
  try {
    const text = atob(uri.slice(from, from + Math.ceil((skip + length) / 3) * 4));
    return Uint8Array.from(text.slice(skip, skip + length), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

interface GltfSizes {
  accessors?: { count?: unknown; componentType?: unknown; type?: unknown }[];
  images?: { bufferView?: unknown; uri?: unknown }[];
  bufferViews?: { buffer?: unknown; byteOffset?: unknown; extensions?: Record<string, { count?: unknown; byteStride?: unknown } | undefined> }[];
  buffers?: { uri?: unknown }[];
}

/** How much of a picture is enough to find its size (a JPEG's frame header may follow 64 KB of metadata). */
const PICTURE_HEAD_BYTES = 256 * 1024;

const COMPONENT_BYTES: Record<number, number> = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
const TYPE_COMPONENTS: Record<string, number> = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT2: 4, MAT3: 9, MAT4: 16 };

/**
 * Refuses a glTF model (read whole) that declares more than a preview builds:
 * - vertex data: the reader makes an array of every accessor's size, whatever the file
 *   holds (an accessor without a buffer is zeros; compressed meshes unpack to their
 *   accessors, meshopt buffers to their declared size), so together they may take what a
 *   file read whole may;
 * - pictures: the textures are decoded whole, whatever their size in the file, and uploaded
 *   beside, so together they may have as many pixels as one picture.
 * What cannot be read here is left to the reader.
 */
export function checkModelSize(bytes: Uint8Array, format: "glb" | "gltf"): void {
  let json: GltfSizes;
  try {
    json = JSON.parse(gltfJsonText(bytes, format) ?? "") as GltfSizes;
  } catch {
    return; // the glTF reader says what is wrong with it
  }
  const binary = format === "glb" ? glbBinary(bytes) : null;
  const start = (image: { bufferView?: unknown; uri?: unknown }): Uint8Array | null => {
    if (typeof image.uri === "string") return dataUriBytes(image.uri, 0, PICTURE_HEAD_BYTES);
    const view = typeof image.bufferView === "number" ? json.bufferViews?.[image.bufferView] : undefined;
    if (!view) return null;
    const offset = typeof view.byteOffset === "number" ? view.byteOffset : 0;
    const index = typeof view.buffer === "number" ? view.buffer : 0;
    const uri = json.buffers?.[index]?.uri;
    if (typeof uri === "string") return dataUriBytes(uri, offset, PICTURE_HEAD_BYTES);
    return index === 0 && binary ? binary.subarray(offset, offset + PICTURE_HEAD_BYTES) : null;
  };
  let vertexBytes = 0;
  for (const accessor of Array.isArray(json.accessors) ? json.accessors : []) {
    const { count, componentType, type } = accessor ?? {};
    if (typeof count !== "number" || typeof componentType !== "number" || typeof type !== "string") continue;
    vertexBytes += count * (COMPONENT_BYTES[componentType] ?? 0) * (Object.hasOwn(TYPE_COMPONENTS, type) ? TYPE_COMPONENTS[type] : 0);
  }
  // Buffers compressed with meshopt unpack to the size their extension declares.
  for (const view of Array.isArray(json.bufferViews) ? json.bufferViews : []) {
    for (const name of ["EXT_meshopt_compression", "KHR_meshopt_compression"]) {
      const meshopt = view?.extensions?.[name];
      if (typeof meshopt?.count === "number" && typeof meshopt.byteStride === "number") vertexBytes += meshopt.count * meshopt.byteStride;
    }
  }
  if (vertexBytes > MAX_READ_BYTES) {
    throw new UnsupportedFile("its meshes are too large to preview", `${number(vertexBytes)} bytes of vertex data; at most ${number(MAX_READ_BYTES)} can be shown`);
  }
  let pixels = 0;
  let pictures = 0;
  for (const image of Array.isArray(json.images) ? json.images : []) {
    const head = image && typeof image === "object" ? start(image) : null;
    if (!head) continue;
    const size = pictureSize("image", head) ?? (startsWith(head, KTX2) && head.length >= 28 ? { width: u32(head, 20), height: Math.max(u32(head, 24), 1) } : null);
    if (!size) continue;
    pixels += size.width * size.height;
    pictures += 1;
  }
  if (pixels > MAX_PICTURE_PIXELS) {
    throw new UnsupportedFile("its textures are too large to preview", `${number(pixels)} pixels in ${pictures} picture${pictures === 1 ? "" : "s"}; at most ${number(MAX_PICTURE_PIXELS)} can be shown`);
  }
}

/**
 * Refuses a picture whose header declares more pixels than a preview decodes, before the
 * decoder spends the memory. A header the bytes at hand do not reach passes here; the
 * whole file is checked again before it is shown.
 */
export function checkPictureSize(format: "image" | "hdr" | "exr", bytes: Uint8Array): void {
  const size = pictureSize(format, bytes);
  if (!size) return;
  const most = format === "image" ? MAX_PICTURE_PIXELS : MAX_LINEAR_PIXELS;
  if (size.width * size.height > most) {
    throw new UnsupportedFile("the picture is too large to preview", `${number(size.width)} × ${number(size.height)} pixels; at most ${number(most)} can be shown`);
  }
}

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
      const start = await inflateStart(head, "gzip", 16);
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
      checkPictureSize(format, head);
      return { view: viewFor(format, head), reading: whole };
    case "hdr":
      if (!/^#\?(RADIANCE|RGBE)/.test(ascii(head, 0, 10))) refuse("a Radiance HDR picture", 'it does not begin with "#?RADIANCE"');
      checkPictureSize(format, head);
      return { view: viewFor(format, head), reading: whole };
    case "exr":
      if (!startsWith(head, EXR)) refuse("an OpenEXR picture", "it does not begin with the OpenEXR signature");
      checkPictureSize(format, head);
      return { view: viewFor(format, head), reading: whole };
    case "video":
      return { view: viewFor(format, head), reading: { how: "address" } };
  }
}

/**
 * The first `length` bytes (at most) that a gzip or raw deflate stream makes, of which only
 * the start may be at hand.
 */
async function inflateStart(compressed: Uint8Array, format: "gzip" | "deflate-raw", length: number): Promise<Uint8Array> {
  const input = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(compressed);
      controller.close();
    },
  });
  const reader = input.pipeThrough(new DecompressionStream(format) as ReadableWritablePair<Uint8Array, Uint8Array>).getReader();
  const pieces: Uint8Array[] = [];
  let have = 0;
  try {
    while (have < length) {
      const { done, value } = await reader.read();
      if (done) break;
      const piece = value.subarray(0, length - have);
      pieces.push(piece);
      have += piece.length;
    }
  } catch {
    // A cut-off or broken stream: whatever came out before is all there is.
  } finally {
    reader.cancel().catch(() => {});
  }
  return join(pieces, have);
}

/** `chunks` of `length` bytes in all, as one array (the one chunk itself when there is one). */
export function join(chunks: Uint8Array[], length: number): Uint8Array {
  if (chunks.length === 1 && chunks[0].length === length) return chunks[0];
  const joined = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    joined.set(chunk, offset);
    offset += chunk.length;
  }
  return joined;
}

interface ZipEntry {
  name: string;
  /** 0 stored, 8 deflated. */
  method: number;
  data: Uint8Array;
}

/** The entries of a zip archive held whole, from its central directory; null when it has none that holds. */
function zipEntries(bytes: Uint8Array): ZipEntry[] | null {
  const u16 = (at: number) => bytes[at] | (bytes[at + 1] << 8);
  const u32le = (at: number) => (at + 4 <= bytes.length ? u32(bytes, at) : -1);
  // The end record: 22 bytes and a comment of at most 65,535.
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 65535); at--) {
    if (u32le(at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  const entries: ZipEntry[] = [];
  let at = u32le(end + 16);
  for (let left = u16(end + 10); left > 0; left--) {
    if (u32le(at) !== 0x02014b50 || at + 46 > bytes.length) return null;
    const nameLength = u16(at + 28);
    const local = u32le(at + 42);
    const size = u32le(at + 20);
    if (u32le(local) !== 0x04034b50 || local + 30 > bytes.length) return null;
    const dataStart = local + 30 + u16(local + 26) + u16(local + 28);
    if (dataStart + size > bytes.length) return null;
    entries.push({
      name: new TextDecoder("utf-8").decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: u16(at + 10),
      data: bytes.subarray(dataStart, dataStart + size),
    });
    at += 46 + nameLength + u16(at + 30) + u16(at + 32);
  }
  return entries;
}

/** The first `length` bytes of a zip entry's content. */
const entryStart = (entry: ZipEntry, length: number) =>
  entry.method === 8 ? inflateStart(entry.data, "deflate-raw", length) : Promise.resolve(entry.data.subarray(0, length));

/**
 * Refuses a SOG archive (read whole) that declares more splats than a preview decodes: the
 * count in its meta.json, and the pixels of its pictures, which hold one splat each and
 * which a decoder would otherwise unpack whatever their size in the file. What cannot be
 * read here is left to the decoder.
 */
export async function checkSogSplats(bytes: Uint8Array): Promise<void> {
  for (const entry of zipEntries(bytes) ?? []) {
    if (entry.name === "meta.json") {
      let count: unknown;
      try {
        count = (JSON.parse(new TextDecoder("utf-8").decode(await entryStart(entry, 1 << 20))) as { count?: unknown }).count;
      } catch {
        continue;
      }
      if (typeof count === "number") splatsWithin(count, "its meta.json declares");
    } else if (entry.name.endsWith(".webp")) {
      const size = webpSize(await entryStart(entry, 30));
      if (size) splatsWithin(size.width * size.height, `its picture ${entry.name} holds`);
    }
  }
}
