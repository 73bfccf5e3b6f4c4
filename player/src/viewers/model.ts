// Meshes: glTF (binary or self-contained JSON, with Draco, meshopt and KTX2 compression),
// OBJ and PLY meshes or point clouds, lit by a neutral studio environment.
//
// Only what a file needs is loaded: the OBJ and PLY readers for those files, and the
// Draco, KTX2 and meshopt decoders for a glTF file that declares their extensions.
import * as THREE from "three";
import type { DRACOLoader } from "three/examples/jsm/loaders/DRACOLoader.js";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import type { KTX2Loader } from "three/examples/jsm/loaders/KTX2Loader.js";
import { gltfJsonText, UnsupportedFile } from "../formats";
import { Stage } from "./stage";

export type ModelFormat = "glb" | "gltf" | "obj" | "ply";

/** A three-quarter view from the front right, a little above. */
const VIEW_DIRECTION = new THREE.Vector3(0.55, 0.4, 1);

export interface ShownModel {
  meshes: number;
  triangles: number;
  points: number;
}

export async function showModel(container: HTMLElement, bytes: Uint8Array, format: ModelFormat): Promise<ShownModel> {
  const stage = new Stage(container, { antialias: true, toneMapping: true });
  // The file first: a broken one fails before any lighting is prepared.
  const { object, mixer } = await loadObject(stage, bytes, format);
  object.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(object);
  const summary = summarize(object);
  if (box.isEmpty() || summary.triangles + summary.points === 0) throw new UnsupportedFile("the file holds no geometry");
  if (object instanceof THREE.Points) sizePoints(object, box);

  // The first frame is lit by a sky-and-ground light and a light from the camera: nothing
  // to prepare before it. A soft light from the camera also keeps unlit sides of simple
  // materials readable.
  const sky = new THREE.HemisphereLight(0xffffff, 0x8a8f99, LIGHTS.sky);
  stage.scene.add(sky);
  const headlight = new THREE.DirectionalLight(0xffffff, LIGHTS.headlight);
  headlight.position.set(0, 0, 1);
  stage.camera.add(headlight);
  stage.scene.add(stage.camera);

  stage.scene.add(object);
  stage.frame(box, VIEW_DIRECTION);
  if (mixer) stage.setAnimation((seconds) => mixer.update(seconds));
  await stage.renderNow();
  // Then, where the renderer is fast, reflections of a small studio room. Prefiltering its
  // map takes a graphics card milliseconds and a renderer that draws on the processor
  // seconds, during which the page could not move: there, the first lighting stays.
  if (stage.drawsFast()) void lightByRoom(stage, sky, headlight);
  return summary;
}

/** The lights' strengths: alone, and the headlight's beside the room's reflections. */
const LIGHTS = { sky: 3.5, headlight: 1.2, headlightInRoom: 0.6 };

async function lightByRoom(stage: Stage, sky: THREE.HemisphereLight, headlight: THREE.DirectionalLight): Promise<void> {
  try {
    const { RoomEnvironment } = await import("three/examples/jsm/environments/RoomEnvironment.js");
    const environment = new THREE.PMREMGenerator(stage.renderer);
    // A blurred room: reflections stay soft.
    stage.scene.environment = environment.fromScene(new RoomEnvironment(), 0.04, 0.1, 100, { size: 64 }).texture;
    environment.dispose();
    stage.scene.remove(sky);
    headlight.intensity = LIGHTS.headlightInRoom;
    stage.requestRender();
  } catch (error) {
    // The model stays as first lit.
    console.warn(`the room's reflections could not be made: ${error instanceof Error ? error.message : String(error)}`);
  }
}

async function loadObject(
  stage: Stage,
  bytes: Uint8Array,
  format: ModelFormat,
): Promise<{ object: THREE.Object3D; mixer: THREE.AnimationMixer | null }> {
  switch (format) {
    case "glb":
    case "gltf":
      return loadGltf(stage, bytes, format);
    case "obj": {
      const { OBJLoader } = await import("three/examples/jsm/loaders/OBJLoader.js");
      return { object: withStandardMaterials(new OBJLoader().parse(new TextDecoder().decode(bytes))), mixer: null };
    }
    case "ply": {
      const { PLYLoader } = await import("three/examples/jsm/loaders/PLYLoader.js");
      return { object: plyObject(new PLYLoader().parse(arrayBufferOf(bytes))), mixer: null };
    }
  }
}

/**
 * The extensions a glTF file declares (binary or JSON); none when its JSON cannot be read
 * here, which the glTF reader then reports.
 */
export function gltfExtensions(bytes: Uint8Array, format: "glb" | "gltf"): Set<string> {
  const text = gltfJsonText(bytes, format);
  if (text === null) return new Set();
  try {
    const json = JSON.parse(text) as { extensionsUsed?: unknown; extensionsRequired?: unknown };
    const names = [json.extensionsUsed, json.extensionsRequired].flatMap((list) => (Array.isArray(list) ? list : []));
    return new Set(names.filter((name): name is string => typeof name === "string"));
  } catch {
    return new Set();
  }
}

async function loadGltf(stage: Stage, bytes: Uint8Array, format: "glb" | "gltf") {
  if (format === "gltf") refuseExternalResources(bytes);
  const extensions = gltfExtensions(bytes, format);
  const loader = new GLTFLoader();
  let draco: DRACOLoader | null = null;
  let ktx2: KTX2Loader | null = null;
  try {
    // The decoders are files of the bundle, found next to the code that asks for them.
    if (extensions.has("KHR_draco_mesh_compression")) {
      const { DRACO_GLTF_CONFIG, DRACOLoader } = await import("three/examples/jsm/loaders/DRACOLoader.js");
      draco = new DRACOLoader().setDecoderPath(DRACO_GLTF_CONFIG);
      loader.setDRACOLoader(draco);
    }
    if (extensions.has("KHR_texture_basisu")) {
      const { KTX2Loader } = await import("three/examples/jsm/loaders/KTX2Loader.js");
      ktx2 = new KTX2Loader().detectSupport(stage.renderer);
      loader.setKTX2Loader(ktx2);
    }
    if (extensions.has("EXT_meshopt_compression") || extensions.has("KHR_meshopt_compression")) {
      const { MeshoptDecoder } = await import("three/examples/jsm/libs/meshopt_decoder.module.js");
      loader.setMeshoptDecoder(MeshoptDecoder);
    }
    const gltf = await loader.parseAsync(arrayBufferOf(bytes), "");
    const object = gltf.scene ?? gltf.scenes[0];
    if (!object) throw new UnsupportedFile("the file holds no scene");
    let mixer: THREE.AnimationMixer | null = null;
    if (gltf.animations.length > 0) {
      mixer = new THREE.AnimationMixer(object);
      mixer.clipAction(gltf.animations[0]).play();
    }
    return { object, mixer };
  } finally {
    draco?.dispose();
    ktx2?.dispose();
  }
}

/**
 * A glTF file is shown on its own: the hosts serve only the previewed file, so buffers and
 * images in other files cannot be reached. Saying so beats a parse error about bad buffers.
 */
function refuseExternalResources(bytes: Uint8Array): void {
  let json: { buffers?: { uri?: unknown }[]; images?: { uri?: unknown }[] };
  try {
    json = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    throw new UnsupportedFile("it is not valid glTF JSON");
  }
  const external = [...(json.buffers ?? []), ...(json.images ?? [])]
    .map((entry) => entry?.uri)
    .filter((uri): uri is string => typeof uri === "string" && !uri.startsWith("data:"));
  if (external.length > 0) {
    throw new UnsupportedFile(`it refers to other files (${external.slice(0, 3).join(", ")}); only self-contained glTF files can be previewed`);
  }
}

/** OBJ files without their material library come in flat grey; give them a lit surface. */
function withStandardMaterials(group: THREE.Group): THREE.Group {
  group.traverse((node) => {
    if (!(node instanceof THREE.Mesh)) return;
    const replace = (material: THREE.Material) => {
      const color = "color" in material && material.color instanceof THREE.Color ? material.color : new THREE.Color(0xcccccc);
      const standard = new THREE.MeshStandardMaterial({
        color,
        roughness: 0.6,
        metalness: 0,
        vertexColors: Boolean(node.geometry.getAttribute("color")),
        side: THREE.DoubleSide,
        flatShading: !node.geometry.getAttribute("normal"),
      });
      material.dispose();
      return standard;
    };
    node.material = Array.isArray(node.material) ? node.material.map(replace) : replace(node.material);
  });
  return group;
}

/** A PLY with faces is a mesh; one with vertices only is a point cloud. */
function plyObject(geometry: THREE.BufferGeometry): THREE.Object3D {
  const colored = Boolean(geometry.getAttribute("color"));
  if (geometry.index && geometry.index.count > 0) {
    if (!geometry.getAttribute("normal")) geometry.computeVertexNormals();
    return new THREE.Mesh(
      geometry,
      new THREE.MeshStandardMaterial({
        color: colored ? 0xffffff : 0xcccccc,
        vertexColors: colored,
        roughness: 0.6,
        metalness: 0,
        side: THREE.DoubleSide,
      }),
    );
  }
  return new THREE.Points(
    geometry,
    new THREE.PointsMaterial({ color: colored ? 0xffffff : 0xdddddd, vertexColors: colored, sizeAttenuation: true }),
  );
}

/** Points about a five-hundredth of the cloud's extent: dense enough to read as a surface. */
function sizePoints(points: THREE.Points, box: THREE.Box3): void {
  const material = points.material as THREE.PointsMaterial;
  material.size = box.getSize(new THREE.Vector3()).length() / 500;
}

function summarize(object: THREE.Object3D): ShownModel {
  const summary: ShownModel = { meshes: 0, triangles: 0, points: 0 };
  object.traverse((node) => {
    if (node instanceof THREE.Mesh) {
      const geometry = node.geometry as THREE.BufferGeometry;
      const count = geometry.index ? geometry.index.count : (geometry.getAttribute("position")?.count ?? 0);
      summary.meshes += 1;
      summary.triangles += Math.floor(count / 3);
    } else if (node instanceof THREE.Points) {
      summary.points += (node.geometry as THREE.BufferGeometry).getAttribute("position")?.count ?? 0;
    }
  });
  return summary;
}

function arrayBufferOf(bytes: Uint8Array): ArrayBuffer {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer) {
    return bytes.buffer;
  }
  return bytes.slice().buffer;
}
