import { describe, expect, it } from "vitest";
import { gzipSync } from "node:zlib";
import { bandsExr, bandsHdr, bandsPng, cubeGlb, cubeGltf, cubeObj, ksplatFile, pyramidPly, splatFile, splatPly, spzFile } from "../tools/make-fixtures.mjs";
import { extensionOf, formatFromName, HEAD_BYTES, planFor, plyHoldsSplats, plyProperties, sniffFormat, UnsupportedFile, viewFor } from "./formats";

const bytes = (text: string) => new TextEncoder().encode(text);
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
