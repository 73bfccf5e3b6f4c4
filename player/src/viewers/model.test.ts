import { describe, expect, it } from "vitest";
import { cubeGlb, cubeGltf } from "../../tools/make-fixtures.mjs";
import { gltfExtensions } from "./model";

/** A binary glTF file whose JSON chunk is `json`. */
function glb(json: object): Uint8Array {
  let text = JSON.stringify(json);
  text += " ".repeat((4 - (text.length % 4)) % 4);
  const bytes = new Uint8Array(20 + text.length);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode("glTF"), 0);
  view.setUint32(4, 2, true);
  view.setUint32(8, bytes.length, true);
  view.setUint32(12, text.length, true);
  view.setUint32(16, 0x4e4f534a, true);
  bytes.set(new TextEncoder().encode(text), 20);
  return bytes;
}

describe("the extensions a glTF file declares, which decide the decoders loaded", () => {
  it.each([
    ["a plain binary file", cubeGlb(), "glb", []],
    ["a plain JSON file", cubeGltf(), "gltf", []],
    [
      "used and required, binary",
      glb({ asset: { version: "2.0" }, extensionsUsed: ["KHR_draco_mesh_compression", "EXT_meshopt_compression"], extensionsRequired: ["KHR_texture_basisu"] }),
      "glb",
      ["EXT_meshopt_compression", "KHR_draco_mesh_compression", "KHR_texture_basisu"],
    ],
    ["used, JSON", new TextEncoder().encode('{"asset":{"version":"2.0"},"extensionsUsed":["KHR_texture_basisu", 7]}'), "gltf", ["KHR_texture_basisu"]],
    ["broken JSON", new TextEncoder().encode('{"asset":'), "gltf", []],
    ["a binary file cut short", cubeGlb().subarray(0, 16), "glb", []],
    ["a binary file whose first chunk is not JSON", (() => { const b = glb({}); b[16] = 0; return b; })(), "glb", []],
  ] as const)("%s", (_what, bytes, format, names) => {
    expect([...gltfExtensions(bytes, format)].sort()).toEqual([...names]);
  });
});
