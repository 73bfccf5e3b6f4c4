// Writes small files of every kind the player shows, for the tests:
//   node tools/make-fixtures.mjs DIR
// Each picture has an unmistakable top (warm) and bottom (cool), so a screenshot tells
// whether the file is shown upright. Videos need ffmpeg; without it they are left out
// (makeFixtures reports which files it wrote).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const TOP = [0.9, 0.25, 0.15];
const MIDDLE = [0.2, 0.75, 0.3];
const BOTTOM = [0.15, 0.35, 0.9];

/** A unit cube, each face its own colour: +Y warm, -Y cool, the sides in between. */
export function cubeGlb() {
  const faces = [
    { normal: [1, 0, 0], u: [0, 0, -1], v: [0, 1, 0], color: [0.95, 0.75, 0.2] },
    { normal: [-1, 0, 0], u: [0, 0, 1], v: [0, 1, 0], color: [0.6, 0.3, 0.8] },
    { normal: [0, 1, 0], u: [1, 0, 0], v: [0, 0, -1], color: TOP },
    { normal: [0, -1, 0], u: [1, 0, 0], v: [0, 0, 1], color: BOTTOM },
    { normal: [0, 0, 1], u: [1, 0, 0], v: [0, 1, 0], color: MIDDLE },
    { normal: [0, 0, -1], u: [-1, 0, 0], v: [0, 1, 0], color: [0.2, 0.7, 0.8] },
  ];
  const positions = [];
  const normals = [];
  const colors = [];
  const indices = [];
  for (const [f, face] of faces.entries()) {
    for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      positions.push(...face.normal.map((n, i) => 0.5 * (n + a * face.u[i] + b * face.v[i])));
      normals.push(...face.normal);
      // glTF vertex colours are linear.
      colors.push(...face.color.map((c) => c ** 2.2), 1);
    }
    const base = f * 4;
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  const views = [new Float32Array(positions), new Float32Array(normals), new Float32Array(colors), new Uint16Array(indices)];
  const offsets = [];
  let length = 0;
  for (const view of views) {
    offsets.push(length);
    length += Math.ceil(view.byteLength / 4) * 4;
  }
  const bin = Buffer.alloc(length);
  views.forEach((view, i) => Buffer.from(view.buffer).copy(bin, offsets[i]));
  const gltf = {
    asset: { version: "2.0", generator: "vexaro player fixtures" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: "cube" }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1, COLOR_0: 2 }, indices: 3, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [1, 1, 1, 1], metallicFactor: 0, roughnessFactor: 0.5 } }],
    buffers: [{ byteLength: length }],
    bufferViews: views.map((view, i) => ({
      buffer: 0,
      byteOffset: offsets[i],
      byteLength: view.byteLength,
      target: i === 3 ? 34963 : 34962,
    })),
    accessors: [
      { bufferView: 0, componentType: 5126, count: 24, type: "VEC3", min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
      { bufferView: 1, componentType: 5126, count: 24, type: "VEC3" },
      { bufferView: 2, componentType: 5126, count: 24, type: "VEC4" },
      { bufferView: 3, componentType: 5123, count: 36, type: "SCALAR" },
    ],
  };
  let json = Buffer.from(JSON.stringify(gltf));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.write(type, 4, "latin1");
    return Buffer.concat([head, data]);
  };
  return Buffer.concat([header, chunk("JSON", json), chunk("BIN\0", bin)]);
}

/** A square pyramid with coloured corners, apex up: an ASCII PLY mesh. */
export function pyramidPly() {
  const byte = (c) => c.map((x) => Math.round(x * 255)).join(" ");
  const vertices = [
    `-1 0 -1 ${byte(BOTTOM)}`,
    `1 0 -1 ${byte(BOTTOM)}`,
    `1 0 1 ${byte(MIDDLE)}`,
    `-1 0 1 ${byte(MIDDLE)}`,
    `0 1.5 0 ${byte(TOP)}`,
  ];
  const faces = ["3 0 2 1", "3 0 3 2", "3 0 1 4", "3 1 2 4", "3 2 3 4", "3 3 0 4"];
  return Buffer.from(
    [
      "ply",
      "format ascii 1.0",
      "comment vexaro player fixture",
      `element vertex ${vertices.length}`,
      "property float x",
      "property float y",
      "property float z",
      "property uchar red",
      "property uchar green",
      "property uchar blue",
      `element face ${faces.length}`,
      "property list uchar int vertex_indices",
      "end_header",
      ...vertices,
      ...faces,
      "",
    ].join("\n"),
  );
}

/**
 * Splats on a sphere of radius 1, stored as captures store them (y down): the warm cap is
 * at -y in the file and shows on top once the viewer turns the capture upright.
 */
function sphereSplats(count) {
  const splats = [];
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < count; i++) {
    const up = 1 - (2 * (i + 0.5)) / count; // +1 top of the shown sphere
    const ring = Math.sqrt(1 - up * up);
    const angle = golden * i;
    const color = up > 0.35 ? TOP : up < -0.35 ? BOTTOM : MIDDLE;
    splats.push({ position: [ring * Math.cos(angle), -up, ring * Math.sin(angle)], color });
  }
  return splats;
}

const SH_C0 = 0.28209479177387814;

/** A binary PLY of gaussian splats, as training tools write them. */
export function splatPly(count = 3000) {
  const properties = ["x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"];
  const header = ["ply", "format binary_little_endian 1.0", `element vertex ${count}`, ...properties.map((p) => `property float ${p}`), "end_header", ""].join("\n");
  const body = Buffer.alloc(count * properties.length * 4);
  const logScale = Math.log(0.045);
  sphereSplats(count).forEach(({ position, color }, i) => {
    const values = [...position, 0, 0, 0, ...color.map((c) => (c - 0.5) / SH_C0), 4, logScale, logScale, logScale, 1, 0, 0, 0];
    values.forEach((v, j) => body.writeFloatLE(v, (i * properties.length + j) * 4));
  });
  return Buffer.concat([Buffer.from(header, "latin1"), body]);
}

/** The same sphere in the compact .splat layout: 32 bytes a splat. */
export function splatFile(count = 3000) {
  const body = Buffer.alloc(count * 32);
  sphereSplats(count).forEach(({ position, color }, i) => {
    const at = i * 32;
    position.forEach((v, j) => body.writeFloatLE(v, at + j * 4));
    for (let j = 0; j < 3; j++) body.writeFloatLE(0.045, at + 12 + j * 4);
    color.forEach((c, j) => body.writeUInt8(Math.round(c * 255), at + 24 + j));
    body.writeUInt8(240, at + 27);
    [255, 128, 128, 128].forEach((q, j) => body.writeUInt8(q, at + 28 + j));
  });
  return body;
}

/** Rows of `height` in three bands: warm top, green middle, cool bottom. */
function bandColor(y, height) {
  return y < height / 3 ? TOP : y < (2 * height) / 3 ? MIDDLE : BOTTOM;
}

export function bandsPng(width = 96, height = 64) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    const color = bandColor(y, height).map((c) => Math.round(c * 255));
    for (let x = 0; x < width; x++) raw.set(color, row + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** A Radiance RGBE picture, flat scanlines; the warm band is twice as bright as white. */
export function bandsHdr(width = 96, height = 64) {
  const header = Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, "latin1");
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const color = bandColor(y, height).map((c) => (y < height / 3 ? c * 2 : c));
    const max = Math.max(...color);
    const exponent = Math.ceil(Math.log2(max)) + 1;
    const scale = 256 / 2 ** exponent;
    const rgbe = [...color.map((c) => Math.floor(c * scale)), exponent + 128];
    for (let x = 0; x < width; x++) pixels.set(rgbe, (y * width + x) * 4);
  }
  return Buffer.concat([header, pixels]);
}

/** An OpenEXR picture: uncompressed 32-bit float scanlines, top row first. */
export function bandsExr(width = 96, height = 64) {
  const attribute = (name, type, value) => {
    const size = Buffer.alloc(4);
    size.writeUInt32LE(value.length);
    return Buffer.concat([Buffer.from(`${name}\0${type}\0`, "latin1"), size, value]);
  };
  const int32s = (...values) => {
    const b = Buffer.alloc(values.length * 4);
    values.forEach((v, i) => b.writeInt32LE(v, i * 4));
    return b;
  };
  const float32s = (...values) => {
    const b = Buffer.alloc(values.length * 4);
    values.forEach((v, i) => b.writeFloatLE(v, i * 4));
    return b;
  };
  // Channels in alphabetical order, each FLOAT (2) with sampling 1,1.
  const channel = (name) => Buffer.concat([Buffer.from(`${name}\0`, "latin1"), int32s(2, 0, 1, 1)]);
  const channels = Buffer.concat([channel("B"), channel("G"), channel("R"), Buffer.from([0])]);
  const window = int32s(0, 0, width - 1, height - 1);
  const header = Buffer.concat([
    Buffer.from([0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0]),
    attribute("channels", "chlist", channels),
    attribute("compression", "compression", Buffer.from([0])),
    attribute("dataWindow", "box2i", window),
    attribute("displayWindow", "box2i", window),
    attribute("lineOrder", "lineOrder", Buffer.from([0])),
    attribute("pixelAspectRatio", "float", float32s(1)),
    attribute("screenWindowCenter", "v2f", float32s(0, 0)),
    attribute("screenWindowWidth", "float", float32s(1)),
    Buffer.from([0]),
  ]);
  const lineBytes = 8 + width * 3 * 4;
  const offsets = Buffer.alloc(height * 8);
  const lines = [];
  for (let y = 0; y < height; y++) {
    offsets.writeBigUInt64LE(BigInt(header.length + offsets.length + y * lineBytes), y * 8);
    const [r, g, b] = bandColor(y, height);
    const line = Buffer.alloc(lineBytes);
    line.writeInt32LE(y, 0);
    line.writeUInt32LE(width * 3 * 4, 4);
    [b, g, r].forEach((value, c) => {
      for (let x = 0; x < width; x++) line.writeFloatLE(value, 8 + (c * width + x) * 4);
    });
    lines.push(line);
  }
  return Buffer.concat([header, offsets, ...lines]);
}

/** Two seconds of a test pattern, as H.264 in MP4 and VP9 in WebM. */
function writeVideos(dir) {
  const written = {};
  const source = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"];
  const targets = {
    "clip.mp4": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-g", "5", "-movflags", "+faststart"],
    "clip.webm": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "200k", "-g", "5"],
  };
  for (const [name, codec] of Object.entries(targets)) {
    const file = path.join(dir, name);
    execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...source, ...codec, file], { stdio: "pipe" });
    written[name] = file;
  }
  return written;
}

/** Writes every fixture into `dir`; returns their paths by file name. */
export function makeFixtures(dir, { videos = true } = {}) {
  mkdirSync(dir, { recursive: true });
  const files = {
    "cube.glb": cubeGlb(),
    "pyramid.ply": pyramidPly(),
    "sphere-splats.ply": splatPly(),
    "sphere.splat": splatFile(),
    "bands.png": bandsPng(),
    "bands.hdr": bandsHdr(),
    "bands.exr": bandsExr(),
  };
  const written = {};
  for (const [name, bytes] of Object.entries(files)) {
    written[name] = path.join(dir, name);
    writeFileSync(written[name], bytes);
  }
  return videos ? { ...written, ...writeVideos(dir) } : written;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: node tools/make-fixtures.mjs DIR");
    process.exit(2);
  }
  for (const file of Object.values(makeFixtures(path.resolve(dir)))) console.log(file);
}
