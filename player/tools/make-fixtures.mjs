// Writes small files of every kind the player shows, for the tests:
//   node tools/make-fixtures.mjs DIR
// Each picture, model and splat sphere has an unmistakable top (warm) and bottom (cool),
// so a screenshot tells whether the file is shown, and upright. The splat formats follow
// their published layouts. JPEG, WebP, the pictures inside SOG and the videos are written
// by ffmpeg.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

const TOP = [0.9, 0.25, 0.15];
const MIDDLE = [0.2, 0.75, 0.3];
const BOTTOM = [0.15, 0.35, 0.9];

/** A unit cube, each face its own colour: +Y warm, -Y cool, the sides in between. */
function cubeParts() {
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
      colors.push(...face.color);
    }
    const base = f * 4;
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  return { positions, normals, colors, indices };
}

/** The cube as glTF: its JSON and its binary buffer. */
function cubeGltfParts() {
  const { positions, normals, colors, indices } = cubeParts();
  // glTF vertex colours are linear.
  const linear = [];
  for (let i = 0; i < colors.length; i += 3) linear.push(...colors.slice(i, i + 3).map((c) => c ** 2.2), 1);
  const views = [new Float32Array(positions), new Float32Array(normals), new Float32Array(linear), new Uint16Array(indices)];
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
  return { gltf, bin };
}

/** A binary glTF file of `gltf` (its JSON) and `bin` (its buffer). */
export function glbFile(gltf, bin) {
  const pad = (data, fill) => Buffer.concat([data, Buffer.alloc((4 - (data.length % 4)) % 4, fill)]);
  const json = pad(Buffer.from(JSON.stringify(gltf)), 0x20);
  const binary = pad(Buffer.from(bin), 0);
  const header = Buffer.alloc(12);
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + binary.length, 8);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.write(type, 4, "latin1");
    return Buffer.concat([head, data]);
  };
  return Buffer.concat([header, chunk("JSON", json), chunk("BIN\0", binary)]);
}

export function cubeGlb() {
  const { gltf, bin } = cubeGltfParts();
  return glbFile(gltf, bin);
}

/** A triangle whose colour comes from `picture` (PNG bytes), a texture in the file's buffer. */
export function texturedGlb(picture) {
  const positions = Buffer.from(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]).buffer);
  const uvs = Buffer.from(new Float32Array([0, 0, 1, 0, 0, 1]).buffer);
  const gltf = {
    asset: { version: "2.0" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, TEXCOORD_0: 1 }, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorTexture: { index: 0 } } }],
    textures: [{ source: 0 }],
    images: [{ bufferView: 2, mimeType: "image/png" }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] },
      { bufferView: 1, componentType: 5126, count: 3, type: "VEC2" },
    ],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: 36 },
      { buffer: 0, byteOffset: 36, byteLength: 24 },
      { buffer: 0, byteOffset: 60, byteLength: picture.length },
    ],
    buffers: [{ byteLength: 60 + picture.length }],
  };
  return glbFile(gltf, Buffer.concat([positions, uvs, picture]));
}

/** The same cube as self-contained glTF JSON, its buffer in a data URI. */
export function cubeGltf() {
  const { gltf, bin } = cubeGltfParts();
  gltf.buffers[0].uri = `data:application/octet-stream;base64,${bin.toString("base64")}`;
  return Buffer.from(JSON.stringify(gltf));
}

/** The same cube as OBJ, with vertex colours after each position (no material library). */
export function cubeObj() {
  const { positions, colors, indices } = cubeParts();
  const lines = ["# vexaro player fixture", "o cube"];
  for (let i = 0; i < positions.length; i += 3) {
    lines.push(`v ${positions.slice(i, i + 3).join(" ")} ${colors.slice(i, i + 3).map((c) => c.toFixed(4)).join(" ")}`);
  }
  for (let i = 0; i < indices.length; i += 3) lines.push(`f ${indices.slice(i, i + 3).map((n) => n + 1).join(" ")}`);
  return Buffer.from(`${lines.join("\n")}\n`);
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

/**
 * The sphere as SPZ (version 2): a gzip stream of a 16-byte header ("NGSP", version, count,
 * SH degree, fractional bits, flags, reserved), then every splat's position (three 24-bit
 * fixed-point numbers), opacity, colour, log scale and rotation, one field after another.
 */
export function spzFile(count = 3000) {
  const FRACTIONAL_BITS = 12;
  const COLOR_SCALE = 0.15;
  const header = Buffer.alloc(16);
  header.writeUInt32LE(0x5053474e, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(count, 8);
  header.set([0, FRACTIONAL_BITS, 0, 0], 12);
  const positions = Buffer.alloc(count * 9);
  const alphas = Buffer.alloc(count);
  const colors = Buffer.alloc(count * 3);
  const scales = Buffer.alloc(count * 3);
  const rotations = Buffer.alloc(count * 3);
  const byte = (v) => Math.max(0, Math.min(255, Math.round(v)));
  sphereSplats(count).forEach(({ position, color }, i) => {
    position.forEach((v, j) => positions.writeIntLE(Math.round(v * (1 << FRACTIONAL_BITS)), (i * 3 + j) * 3, 3));
    alphas[i] = byte(255 * (1 / (1 + Math.exp(-4))));
    // Colours are the zeroth spherical harmonic, scaled into a byte around the middle.
    color.forEach((c, j) => (colors[i * 3 + j] = byte(((c - 0.5) / SH_C0) * COLOR_SCALE * 255 + 127.5)));
    scales.fill(byte((Math.log(0.045) + 10) * 16), i * 3, i * 3 + 3);
    // The identity rotation: x, y and z of the unit quaternion, w implied.
    rotations.fill(128, i * 3, i * 3 + 3);
  });
  return zlib.gzipSync(Buffer.concat([header, positions, alphas, colors, scales, rotations]));
}

/**
 * The sphere as KSPLAT at compression level 0: a 4096-byte file header, one 1024-byte section
 * header, then 44 bytes a splat (centre and scale as three floats each, rotation as four
 * floats w, x, y, z, colour and opacity as four bytes).
 */
export function ksplatFile(count = 3000) {
  const BYTES_PER_SPLAT = 44;
  const header = Buffer.alloc(4096);
  header.set([0, 1], 0); // version 0.1
  header.writeUInt32LE(1, 4); // sections the file can hold
  header.writeUInt32LE(1, 8); // sections in use
  header.writeUInt32LE(count, 12);
  header.writeUInt32LE(count, 16);
  header.writeUInt16LE(0, 20); // compression level
  const section = Buffer.alloc(1024);
  section.writeUInt32LE(count, 0);
  section.writeUInt32LE(count, 4);
  section.writeUInt16LE(0, 40); // spherical-harmonics degree
  const body = Buffer.alloc(count * BYTES_PER_SPLAT);
  sphereSplats(count).forEach(({ position, color }, i) => {
    const at = i * BYTES_PER_SPLAT;
    position.forEach((v, j) => body.writeFloatLE(v, at + j * 4));
    for (let j = 0; j < 3; j++) body.writeFloatLE(0.045, at + 12 + j * 4);
    [1, 0, 0, 0].forEach((q, j) => body.writeFloatLE(q, at + 24 + j * 4));
    color.forEach((c, j) => body.writeUInt8(Math.round(c * 255), at + 40 + j));
    body.writeUInt8(240, at + 43);
  });
  return Buffer.concat([header, section, body]);
}

/** A zip archive of `[name, bytes]` entries, stored, or deflated with `deflate`. */
export function zipArchive(entries, { deflate = false } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of entries) {
    const fileName = Buffer.from(name, "utf8");
    const crc = zlib.crc32(content);
    const data = deflate ? zlib.deflateRawSync(content) : content;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(deflate ? 8 : 0, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(content.length, 22);
    local.writeUInt16LE(fileName.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(deflate ? 8 : 0, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(content.length, 24);
    central.writeUInt16LE(fileName.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, fileName, data);
    centrals.push(central, fileName);
    offset += local.length + fileName.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** A lossless WebP of RGBA pixels, written by ffmpeg (which the video fixtures need too). */
function losslessWebp(width, height, rgba) {
  return execFileSync(
    "ffmpeg",
    ["-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", `${width}x${height}`, "-i", "-",
      "-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "bgra", "-f", "webp", "-"],
    { input: rgba, stdio: ["pipe", "pipe", "pipe"], maxBuffer: 64 * 1024 * 1024 },
  );
}

/**
 * The sphere as SOG (version 2), as the entries of its zip: meta.json and lossless WebP
 * pictures holding one splat per pixel, row by row. Positions are 16-bit, split over two
 * pictures, of the log-transformed coordinates between the mins and maxs of meta.json;
 * scales and colours are indices into 256-entry codebooks; opacity rides in the colour
 * picture's alpha; rotations keep their three smallest components and the largest one's
 * index.
 */
export function sogEntries(count = 3000) {
  const width = Math.ceil(Math.sqrt(count) / 4) * 4;
  const height = Math.ceil(count / width / 4) * 4;
  const picture = () => Buffer.alloc(width * height * 4, 255);
  const [meansLow, meansHigh, scales, quats, sh0] = [picture(), picture(), picture(), picture(), picture()];
  const splats = sphereSplats(count);
  const logged = (v) => Math.sign(v) * Math.log(Math.abs(v) + 1);
  const mins = [0, 1, 2].map((j) => Math.min(...splats.map((s) => logged(s.position[j]))));
  const maxs = [0, 1, 2].map((j) => Math.max(...splats.map((s) => logged(s.position[j]))));
  // Codebooks: log scales spread over [-10, 2], colour coefficients over [-3, 3].
  const scaleBook = Array.from({ length: 256 }, (_, k) => -10 + (12 * k) / 255);
  const colorBook = Array.from({ length: 256 }, (_, k) => -3 + (6 * k) / 255);
  const nearest = (book, v) => book.reduce((best, x, k) => (Math.abs(x - v) < Math.abs(book[best] - v) ? k : best), 0);
  const scaleIndex = nearest(scaleBook, Math.log(0.045));
  splats.forEach(({ position, color }, i) => {
    const at = i * 4;
    position.forEach((v, j) => {
      const q = Math.round(((logged(v) - mins[j]) / (maxs[j] - mins[j] || 1)) * 65535);
      meansLow[at + j] = q & 0xff;
      meansHigh[at + j] = q >> 8;
    });
    scales.fill(scaleIndex, at, at + 3);
    // The identity rotation: w is the largest (index 0), x, y and z are zero.
    quats.set([128, 128, 128, 252], at);
    color.forEach((c, j) => (sh0[at + j] = nearest(colorBook, (c - 0.5) / SH_C0)));
    sh0[at + 3] = Math.round(255 / (1 + Math.exp(-4)));
  });
  const meta = {
    version: 2,
    count,
    means: { mins, maxs, files: ["means_l.webp", "means_u.webp"] },
    scales: { codebook: scaleBook, files: ["scales.webp"] },
    quats: { files: ["quats.webp"] },
    sh0: { codebook: colorBook, files: ["sh0.webp"] },
  };
  return [
    ["meta.json", Buffer.from(JSON.stringify(meta))],
    ["means_l.webp", losslessWebp(width, height, meansLow)],
    ["means_u.webp", losslessWebp(width, height, meansHigh)],
    ["scales.webp", losslessWebp(width, height, scales)],
    ["quats.webp", losslessWebp(width, height, quats)],
    ["sh0.webp", losslessWebp(width, height, sh0)],
  ];
}

export const sogFile = (count = 3000) => zipArchive(sogEntries(count));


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

/** The bands picture in another format, as ffmpeg writes it. */
function convertPicture(png, format, codec) {
  return execFileSync("ffmpeg", ["-loglevel", "error", "-f", "png_pipe", "-i", "-", ...codec, "-f", format, "-"], {
    input: png,
    stdio: ["pipe", "pipe", "pipe"],
  });
}

export const bandsJpeg = (png = bandsPng()) => convertPicture(png, "mjpeg", ["-q:v", "2"]);
export const bandsWebp = (png = bandsPng()) => convertPicture(png, "webp", ["-c:v", "libwebp", "-lossless", "1"]);

/**
 * Two seconds of the bands picture at 320×240: H.264 in MP4 and in QuickTime, VP9 in WebM.
 * Key frames every fifth frame, so seeking lands close.
 */
function writeVideos(dir, png) {
  const written = {};
  const source = ["-f", "png_pipe", "-framerate", "25", "-loop", "1", "-t", "2", "-i", "-", "-vf", "scale=320:240,format=yuv420p"];
  const h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-movflags", "+faststart"];
  const targets = {
    "bands.mp4": h264,
    "bands.mov": h264,
    "bands.webm": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-b:v", "200k", "-g", "5"],
  };
  for (const [name, codec] of Object.entries(targets)) {
    const file = path.join(dir, name);
    execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...source, ...codec, file], { input: png, stdio: ["pipe", "pipe", "pipe"] });
    written[name] = file;
  }
  return written;
}

/** Writes one small file of every format the player shows into `dir`; returns their paths by file name. */
export function makeFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const png = bandsPng();
  const files = {
    "cube.glb": cubeGlb(),
    "cube.gltf": cubeGltf(),
    "cube.obj": cubeObj(),
    "pyramid.ply": pyramidPly(),
    "sphere-splats.ply": splatPly(),
    "sphere.splat": splatFile(),
    "sphere.spz": spzFile(),
    "sphere.sog": sogFile(),
    "sphere.ksplat": ksplatFile(),
    "bands.png": png,
    "bands.jpg": bandsJpeg(png),
    "bands.webp": bandsWebp(png),
    "bands.hdr": bandsHdr(),
    "bands.exr": bandsExr(),
  };
  const written = {};
  for (const [name, bytes] of Object.entries(files)) {
    written[name] = path.join(dir, name);
    writeFileSync(written[name], bytes);
  }
  return { ...written, ...writeVideos(dir, png) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: node tools/make-fixtures.mjs DIR");
    process.exit(2);
  }
  for (const file of Object.values(makeFixtures(path.resolve(dir)))) console.log(file);
}
