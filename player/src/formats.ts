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

/** PLY headers end within this many bytes in practice; a longer one is not a PLY we read. */
const PLY_HEADER_LIMIT = 64 * 1024;

/** The property names of every element of a PLY header, or null when there is no header. */
export function plyProperties(bytes: Uint8Array): Set<string> | null {
  const head = new TextDecoder("latin1").decode(bytes.subarray(0, PLY_HEADER_LIMIT));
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

export class UnsupportedFile extends Error {}

/** Decides how to show a file whose bytes are known (models, splats, sniffed files). */
export function viewFor(format: Format, bytes: Uint8Array | null): View {
  switch (format) {
    case "glb":
    case "gltf":
    case "obj":
      return { kind: "model", format };
    case "ply": {
      const properties = bytes ? plyProperties(bytes) : null;
      if (!properties) throw new UnsupportedFile("it is not a readable PLY file (no header)");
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

/** Formats the browser shows straight from the address, without the page reading the bytes. */
export const streamsFromAddress = (format: Format) => format === "image" || format === "video";
