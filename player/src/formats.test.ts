import { afterEach, describe, expect, it, vi } from "vitest";
import { gzipSync } from "node:zlib";
import { bandsExr, bandsHdr, bandsJpeg, bandsPng, bandsWebp, cubeGlb, cubeGltf, cubeObj, glbFile, ksplatFile, pyramidPly, sogEntries, splatFile, splatPly, spzFile, zipArchive } from "../tools/make-fixtures.mjs";
import { checkModelSize, checkPictureSize, checkSogSplats, extensionOf, formatFromName, HEAD_BYTES, pictureSize, planFor, settleWithin, plyHoldsSplats, plyProperties, sniffFormat, UnsupportedFile, viewFor } from "./formats";

const bytes = (text: string) => new TextEncoder().encode(text);
/** The first bytes of a PNG declaring any size. */
const png = (width: number, height: number) => {
  const head = Uint8Array.from(bandsPng().subarray(0, 33));
  new DataView(head.buffer).setUint32(16, width);
  new DataView(head.buffer).setUint32(20, height);
  return head;
};
/** The first bytes of an extended WebP declaring any size. */
const webpVp8x = (width: number, height: number) => {
  const head = new Uint8Array(30);
  head.set(bytes("RIFF\0\0\0\0WEBPVP8X"));
  [width - 1, height - 1].forEach((v, i) => head.set([v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff], 24 + i * 3));
  return head;
};
const plyHeader = (...lines: string[]) => bytes(["ply", "format binary_little_endian 1.0", ...lines, "end_header", ""].join("\n"));

describe("the extension of a name", () => {
  it.each([
    ["Scene.GLB", "glb"],
    ["scene.tar.glb", "glb"],
    ["photo.JPEG", "jpeg"],
    ["/home/a.b/scan", null],
    ["/home/a/.glb", null],
    ["glb", null],
    ["scene.", ""],
    ["..", null],
    ["ÄRGER.PLY", "ply"],
    ["x.Ä", "Ä"],
  ])("%s → %s", (name, extension) => {
    expect(extensionOf(name)).toBe(extension);
  });
});

describe("the format named by a file name", () => {
  it.each([
    ["Scene.GLB", "glb"],
    ["model.gltf", "gltf"],
    ["mesh.obj", "obj"],
    ["scan.PLY", "ply"],
    ["a.splat", "splat"],
    ["a.spz", "spz"],
    ["a.sog", "sog"],
    ["a.ksplat", "ksplat"],
    ["a.jpg", "image"],
    ["a.jpeg", "image"],
    ["a.png", "image"],
    ["a.webp", "image"],
    ["sky.hdr", "hdr"],
    ["sky.exr", "exr"],
    ["clip.mp4", "video"],
    ["clip.webm", "video"],
    ["clip.MOV", "video"],
    ["scene.glb.txt", null],
    ["video.mkv", null],
    ["file", null],
    ["constructor", null],
    ["a.constructor", null],
    ["a.__proto__", null],
  ])("%s → %s", (name, format) => {
    expect(formatFromName(name)).toBe(format);
  });
});

describe("the format recognised by the first bytes", () => {
  const mp4 = new Uint8Array([0, 0, 0, 0x18, ...bytes("ftypisom")]);
  it.each([
    ["a glb", cubeGlb(), "glb"],
    ["an ASCII PLY", pyramidPly(), "ply"],
    ["a binary PLY", splatPly(10), "ply"],
    ["a PLY with CRLF lines", bytes("ply\r\nformat ascii 1.0\r\n"), "ply"],
    ["a PNG", bandsPng(), "image"],
    ["a JPEG", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]), "image"],
    ["a WebP", bytes("RIFF\x10\0\0\0WEBPVP8 "), "image"],
    ["a Radiance picture", bandsHdr(), "hdr"],
    ["an RGBE picture", bytes("#?RGBE\n"), "hdr"],
    ["an OpenEXR picture", bandsExr(), "exr"],
    ["a WebM", new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f]), "video"],
    ["an MP4", mp4, "video"],
    ["a gzip stream (spz)", new Uint8Array([0x1f, 0x8b, 8, 0]), "spz"],
    ["a zip archive (sog)", new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0x14]), "sog"],
    ["glTF JSON", bytes('  {"asset": {"version": "2.0"}}'), "gltf"],
    ["an OBJ", bytes("# made by hand\no cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "obj"],
    ["other JSON", bytes('{"name": "x"}'), null],
    ["plain text", bytes("hello\nworld\n"), null],
    ["nothing", new Uint8Array(), null],
    ["a .splat file (no signature)", new Uint8Array(64).fill(7), null],
  ])("%s → %s", (_label, head, format) => {
    expect(sniffFormat(head)).toBe(format);
  });
});

describe("PLY files: mesh or splats", () => {
  it.each([
    ["a training tool's splats", splatPly(4), true],
    ["a coloured mesh", pyramidPly(), false],
    ["a point cloud", plyHeader("element vertex 3", "property float x", "property float y", "property float z", "property uchar red"), false],
    [
      "compressed splats",
      plyHeader("element chunk 1", "property float min_x", "element vertex 256", "property uint packed_position", "property uint packed_rotation"),
      true,
    ],
    ["splats without colour coefficients", plyHeader("element vertex 1", "property float x", "property float scale_0", "property float rot_0"), true],
    ["a mesh with an opacity", plyHeader("element vertex 1", "property float x", "property float opacity"), false],
    ["a list property named like a splat field", plyHeader("element face 1", "property list uchar int f_dc_0"), true],
  ])("%s → splats: %s", (_label, head, splats) => {
    const properties = plyProperties(head);
    expect(properties).not.toBeNull();
    expect(plyHoldsSplats(properties!)).toBe(splats);
  });

  it.each([
    ["not a PLY", bytes("solid cube\n")],
    ["a header that never ends", bytes("ply\nformat ascii 1.0\nelement vertex 1\n")],
    ["an end far beyond any real header", bytes(`ply\n${"comment x\n".repeat(8000)}end_header\n`)],
  ])("%s has no properties", (_label, head) => {
    expect(plyProperties(head)).toBeNull();
  });

  it("routes a PLY by its header", () => {
    expect(viewFor("ply", splatPly(4))).toEqual({ kind: "splat", format: "ply" });
    expect(viewFor("ply", pyramidPly())).toEqual({ kind: "model", format: "ply" });
    expect(() => viewFor("ply", bytes("not a ply"))).toThrow(UnsupportedFile);
  });

  it.each([
    ["glb", { kind: "model", format: "glb" }],
    ["sog", { kind: "splat", format: "sog" }],
    ["exr", { kind: "hdr-image", format: "exr" }],
    ["image", { kind: "image" }],
    ["video", { kind: "video" }],
  ] as const)("%s needs no look at the bytes", (format, view) => {
    expect(viewFor(format, null)).toEqual(view);
  });
});

describe("a file's first bytes are checked against its format before its body is read", () => {
  const zeros = new Uint8Array(HEAD_BYTES);
  it.each([
    ["glb", cubeGlb(), "whole"],
    ["gltf", cubeGltf(), "whole"],
    ["obj", cubeObj(), "whole"],
    ["ply", pyramidPly(), "whole"],
    ["ply", splatPly(10), "stream"],
    ["splat", splatFile(10), "stream"],
    ["spz", spzFile(10), "stream"],
    ["ksplat", ksplatFile(10), "stream"],
    ["sog", new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0]), "whole"],
    ["image", bandsPng(), "whole"],
    ["hdr", bandsHdr(), "whole"],
    ["exr", bandsExr(), "whole"],
    ["video", zeros, "address"],
  ] as const)("a real %s file passes", async (format, bytes, how) => {
    const plan = await planFor(format, bytes.subarray(0, HEAD_BYTES), bytes.length);
    expect(plan.reading.how).toBe(how);
  });

  it.each(["glb", "gltf", "obj", "ply", "spz", "ksplat", "sog", "image", "hdr", "exr"] as const)("zeros named %s are refused", async (format) => {
    const refusal = await planFor(format, zeros, 3 * 1024 ** 3).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(UnsupportedFile);
    expect((refusal as UnsupportedFile).reason).toMatch(/^it is not /);
  });

  it.each([
    ["a .splat file of a broken length", "splat", splatFile(2).subarray(0, 40), 40, "it is not a .splat file"],
    ["a PLY of splats declaring none", "ply", plyHeader("element vertex 0", "property float f_dc_0"), 0, "the file holds no splats"],
    ["a PLY of splats declaring too many", "ply", plyHeader("element vertex 99999999", "property float f_dc_0"), 0, "it holds too many splats to preview"],
    ["an SPZ whose data is not one", "spz", gzipSync(new Uint8Array(32)), 0, "it is not an SPZ file"],
    ["a glb of another version", "glb", (() => { const b = Uint8Array.from(cubeGlb()); b[4] = 1; return b; })(), 0, "it is not a glTF 2.0 model"],
  ] as const)("%s is refused", async (_label, format, bytes, size, reason) => {
    const refusal = await planFor(format, bytes, size).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(UnsupportedFile);
    expect((refusal as UnsupportedFile).reason).toBe(reason);
  });
});

describe("a picture's size is read from its header before it is decoded", () => {
  // Headers that declare any size, with no pixels behind them.
  const segment = (marker: number, body: Uint8Array) => [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];
  const jpeg = (width: number, height: number, padding = 0) =>
    Uint8Array.from([
      0xff, 0xd8,
      ...segment(0xe0, bytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0")),
      // Metadata before the frame header, as cameras write it (at most 64 KB a segment).
      ...Array.from({ length: Math.ceil(padding / 60000) }, () => segment(0xe1, new Uint8Array(60000))).flat(),
      ...segment(0xdb, new Uint8Array(65)),
      ...segment(0xc2, Uint8Array.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0])),
      0xff, 0xda,
    ]);
  const hdr = (resolution: string) => bytes(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n${resolution}\n`);
  const exr = (width: number, height: number) => {
    const file = Uint8Array.from(bandsExr());
    const at = Buffer.from(file).indexOf("dataWindow\0box2i\0") + "dataWindow\0box2i\0".length + 4;
    new DataView(file.buffer).setInt32(at + 8, width - 1, true);
    new DataView(file.buffer).setInt32(at + 12, height - 1, true);
    return file;
  };

  it.each([
    ["PNG", "image", bandsPng()],
    ["JPEG", "image", bandsJpeg()],
    ["WebP", "image", bandsWebp()],
    ["Radiance HDR", "hdr", bandsHdr()],
    ["OpenEXR", "exr", bandsExr()],
  ] as const)("a real %s picture's size is read", (_label, format, file) => {
    expect(pictureSize(format, file)).toEqual({ width: 96, height: 64 });
  });

  it.each([
    ["a PNG", "image", png(20000, 20000), "20,000 × 20,000 pixels; at most 268,435,456 can be shown"],
    ["a JPEG", "image", jpeg(65000, 65000), "65,000 × 65,000 pixels; at most 268,435,456 can be shown"],
    ["a WebP", "image", webpVp8x(20000, 20000), "20,000 × 20,000 pixels; at most 268,435,456 can be shown"],
    ["a Radiance HDR", "hdr", hdr("-Y 10000 +X 20000"), "20,000 × 10,000 pixels; at most 33,554,432 can be shown"],
    ["an OpenEXR", "exr", exr(10000, 10000), "10,000 × 10,000 pixels; at most 33,554,432 can be shown"],
  ] as const)("%s declaring more pixels than a preview decodes is refused before its body is read", async (_label, format, head, detail) => {
    const refusal = await planFor(format, head, 3 * 1024 ** 3).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(UnsupportedFile);
    expect(refusal).toMatchObject({ reason: "the picture is too large to preview", detail });
  });

  it.each([
    ["a PNG", "image", png(16384, 16384)],
    ["a JPEG", "image", jpeg(16384, 16384)],
    ["a Radiance HDR", "hdr", hdr("+X 8192 -Y 4096")],
    ["an OpenEXR", "exr", exr(8192, 4096)],
  ] as const)("%s at the bound passes", async (_label, format, head) => {
    await expect(planFor(format, head, head.length)).resolves.toMatchObject({ reading: { how: "whole" } });
  });

  it("a JPEG whose frame header lies beyond the first bytes is checked whole before it is shown", async () => {
    const file = jpeg(65000, 65000, 120000);
    await expect(planFor("image", file.subarray(0, HEAD_BYTES), file.length)).resolves.toMatchObject({ reading: { how: "whole" } });
    expect(() => checkPictureSize("image", file)).toThrow(/too large to preview/);
  });
});

describe("a SOG archive's splats are counted before it is decoded", () => {
  const sphere = sogEntries(10);
  const withEntry = (name: string, content: Uint8Array) => sphere.map(([n, c]): [string, Uint8Array] => [n, n === name ? content : c]);
  const meta = JSON.parse(sphere[0][1].toString()) as Record<string, unknown>;
  const tooMany = bytes(JSON.stringify({ ...meta, count: 99999999 }));

  it.each([false, true])("entries deflated: %s", async (deflate) => {
    const cases: [string, [string, Uint8Array][], string | null][] = [
      ["the sphere", sphere, null],
      ["a meta.json declaring too many", withEntry("meta.json", tooMany), "its meta.json declares 99,999,999; at most 16,777,216 can be shown"],
      // A few dozen bytes of WebP that a decoder would unpack into 256 MB.
      ["a picture of too many", withEntry("means_l.webp", webpVp8x(8192, 8192)), "its picture means_l.webp holds 67,108,864; at most 16,777,216 can be shown"],
    ];
    for (const [label, entries, detail] of cases) {
      const checked = checkSogSplats(zipArchive(entries, { deflate }));
      if (detail === null) await expect(checked, label).resolves.toBeUndefined();
      else await expect(checked, label).rejects.toMatchObject({ reason: "it holds too many splats to preview", detail });
    }
  });
});

describe("a glTF model's vertex data and pictures are measured before they are built", () => {
  const ktx2 = (width: number, height: number) => {
    const head = new Uint8Array(80);
    head.set([0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a]);
    new DataView(head.buffer).setUint32(20, width, true);
    new DataView(head.buffer).setUint32(24, height, true);
    return head;
  };
  // A model whose pictures sit in its buffer one after another, `skip` bytes in (so that a
  // base64 buffer's pictures start anywhere in a group of three bytes); or, with
  // `inline`, each picture a data URI of its own.
  const model = (format: "glb" | "gltf", pictures: Uint8Array[], { skip = 0, inline = false } = {}) => {
    let offset = skip;
    const bufferViews = pictures.map((p) => {
      const view = { buffer: 0, byteOffset: offset, byteLength: p.length };
      offset += p.length;
      return view;
    });
    const binary = Buffer.concat([Buffer.alloc(skip), ...pictures]);
    const base64 = (b: Uint8Array) => Buffer.from(b).toString("base64");
    const json = {
      asset: { version: "2.0" },
      images: inline ? pictures.map((p) => ({ uri: `data:image/png;base64,${base64(p)}` })) : pictures.map((_, i) => ({ bufferView: i, mimeType: "image/png" })),
      bufferViews: inline ? [] : bufferViews,
      buffers: [format === "glb" ? { byteLength: binary.length } : { byteLength: binary.length, uri: `data:application/octet-stream;base64,${base64(binary)}` }],
    };
    return format === "gltf" ? bytes(JSON.stringify(json)) : Uint8Array.from(glbFile(json, binary));
  };
  const at4k = (n: number) => Array.from({ length: n }, () => png(4096, 4096));
  const refused = (detail: string) => ({ reason: "its textures are too large to preview", detail });

  it.each([
    ["a model without pictures", "glb", cubeGlb(), null],
    ["a model with a small real picture", "glb", model("glb", [bandsPng()]), null],
    ["sixteen 4096 × 4096 textures", "glb", model("glb", at4k(16)), null],
    ["seventeen 4096 × 4096 textures", "glb", model("glb", at4k(17)), refused("285,212,672 pixels in 17 pictures; at most 268,435,456 can be shown")],
    ["a small PNG of a huge picture", "glb", model("glb", [bandsPng(), png(20000, 20000)]), refused("400,006,144 pixels in 2 pictures; at most 268,435,456 can be shown")],
    ["a KTX2 texture of a huge picture", "glb", model("glb", [ktx2(20000, 20000)]), refused("400,000,000 pixels in 1 picture; at most 268,435,456 can be shown")],
    ["a glTF buffer of base64, the picture one byte in", "gltf", model("gltf", [png(20000, 20000)], { skip: 1 }), refused("400,000,000 pixels in 1 picture; at most 268,435,456 can be shown")],
    ["a glTF buffer of base64, the picture two bytes in", "gltf", model("gltf", [png(20000, 20000)], { skip: 2 }), refused("400,000,000 pixels in 1 picture; at most 268,435,456 can be shown")],
    ["a glTF picture as a data URI", "gltf", model("gltf", [png(20000, 20000)], { inline: true }), refused("400,000,000 pixels in 1 picture; at most 268,435,456 can be shown")],
    ["a glTF file whose JSON is broken", "gltf", bytes("{ not json"), null],
    // 238 bytes that the reader would fill with 2.4 GB of zeros.
    [
      "an accessor of 200 million points without a buffer",
      "gltf",
      bytes(JSON.stringify({ asset: { version: "2.0" }, accessors: [{ componentType: 5126, count: 200_000_000, type: "VEC3" }] })),
      { reason: "its meshes are too large to preview", detail: "2,400,000,000 bytes of vertex data; at most 1,000,000,000 can be shown" },
    ],
    [
      "a meshopt buffer that unpacks to 4 GB",
      "gltf",
      bytes(JSON.stringify({ asset: { version: "2.0" }, bufferViews: [{ buffer: 0, byteLength: 4, extensions: { EXT_meshopt_compression: { buffer: 0, byteLength: 4, byteStride: 4, count: 1_000_000_000, mode: "ATTRIBUTES" } } }] })),
      { reason: "its meshes are too large to preview", detail: "4,000,000,000 bytes of vertex data; at most 1,000,000,000 can be shown" },
    ],
    [
      "accessors that together pass the bound",
      "glb",
      glbFile({ asset: { version: "2.0" }, accessors: [{ componentType: 5123, count: 250_000_000, type: "SCALAR" }, { componentType: 5121, count: 500_000_001, type: "SCALAR" }] }, new Uint8Array(4)),
      { reason: "its meshes are too large to preview", detail: "1,000,000,001 bytes of vertex data; at most 1,000,000,000 can be shown" },
    ],
  ] as const)("%s", (_label, format, file, refusal) => {
    if (refusal === null) expect(() => checkModelSize(file, format)).not.toThrow();
    else expect(() => checkModelSize(file, format)).toThrow(expect.objectContaining(refusal));
  });
});

describe("a decoder's answer is awaited for a bounded time", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["answers in time", (resolve: (v: string) => void) => setTimeout(() => resolve("decoded"), 59_000), { value: "decoded" }],
    ["fails in time", (_: unknown, reject: (e: Error) => void) => setTimeout(() => reject(new UnsupportedFile("the image could not be decoded")), 10), { reason: "the image could not be decoded" }],
    ["never answers", () => undefined, { reason: "decoding did not finish; the file looks damaged" }],
  ] as const)("a decoder that %s", async (_label, decoder, outcome) => {
    vi.useFakeTimers();
    const settled = settleWithin(new Promise<string>(decoder), 60_000, "decoding did not finish; the file looks damaged").then(
      (value) => ({ value }),
      (error: UnsupportedFile) => ({ reason: error.reason }),
    );
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await settled).toEqual(outcome);
    // Nothing is left waiting once it settled.
    expect(vi.getTimerCount()).toBe(0);
  });
});
