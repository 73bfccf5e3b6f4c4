// Gaussian splats (PLY, .splat, .spz, .sog, .ksplat) drawn by the Spark renderer.
import { SparkRenderer, SplatFileType, SplatMesh } from "@sparkjsdev/spark";
import * as THREE from "three";
import { ReadFailure, TooLarge } from "../fetchFile";
import { UnsupportedFile } from "../formats";
import type { SplatSource } from "../player";
import { Stage } from "./stage";
import { watchPulls } from "./watchPulls";

export type SplatFormat = "ply" | "splat" | "spz" | "sog" | "ksplat";

const FILE_TYPES: Record<SplatFormat, SplatFileType> = {
  ply: SplatFileType.PLY,
  splat: SplatFileType.SPLAT,
  spz: SplatFileType.SPZ,
  sog: SplatFileType.PCSOGSZIP,
  ksplat: SplatFileType.KSPLAT,
};

/** Nearly frontal, slightly above: splat captures are mostly scenes facing the capture. */
const VIEW_DIRECTION = new THREE.Vector3(0.25, 0.2, 1);
/** How long the first view waits for the renderer's first depth sort. */
const FIRST_SORT_WAIT_MS = 15_000;
/**
 * How long the decoder may go without asking for the next piece of a streamed file: one
 * that stops asking (its worker never started, or died) would leave the page loading for
 * ever. A piece takes milliseconds to decode, even on a busy machine.
 */
const DECODER_STALL_MS = 45_000;
/**
 * The longest wait for an animation frame of a visible page before the frame counts as
 * shown: far more than the 10-15 s a frame of a million splats takes to draw and present
 * where WebGL runs on the processor, so "ready" never comes before the picture in practice.
 */
const FRAME_WAIT_MS = 30_000;
/** Bounds come from at most this many splat centres, spread over the file. */
const BOUNDS_SAMPLE = 200_000;
/** Stray splats outside these quantiles of each axis do not widen the framing. */
const BOUNDS_QUANTILE = 0.01;

export async function showSplat(
  container: HTMLElement,
  source: SplatSource,
  format: SplatFormat,
  fileName: string,
): Promise<{ splats: number }> {
  const stage = new Stage(container, { antialias: false, toneMapping: false });
  let sorted = () => {};
  const firstSort = new Promise<void>((resolve) => (sorted = resolve));
  // The renderer says when it has something new to draw (a depth order back from its
  // worker); the stage then draws one frame.
  const spark: SparkRenderer = new SparkRenderer({
    renderer: stage.renderer,
    onDirty: () => {
      stage.requestRender();
      if (spark.activeSplats > 0) sorted();
    },
  });
  stage.scene.add(spark);

  // A stream is decoded as it arrives: the page never holds the whole file.
  let watch: ReturnType<typeof watchPulls> | null = null;
  let input: { stream: ReadableStream<Uint8Array>; streamLength: number } | { fileBytes: Uint8Array };
  if ("stream" in source) {
    watch = watchPulls(source.stream, DECODER_STALL_MS);
    input = { stream: watch.stream, streamLength: source.length };
  } else {
    input = { fileBytes: source.bytes };
  }
  const mesh = new SplatMesh({ ...input, fileType: FILE_TYPES[format], fileName });
  try {
    await (watch ? Promise.race([mesh.initialized, watch.failed]) : mesh.initialized);
  } catch (error) {
    // A stream cut short for its length, or a file that could not be read on, says so itself.
    if (error instanceof TooLarge || error instanceof ReadFailure) throw error;
    throw new UnsupportedFile("the splats in it could not be read", error instanceof Error ? error.message : String(error));
  } finally {
    watch?.stop();
  }
  const count = mesh.packedSplats?.numSplats ?? mesh.splats?.getNumSplats() ?? 0;
  if (count === 0) throw new UnsupportedFile("the file holds no splats");
  // Splat captures keep the camera convention of their training: y down, z forward.
  mesh.quaternion.set(1, 0, 0, 0);
  stage.scene.add(mesh);
  mesh.updateMatrixWorld(true);
  stage.frame(robustBounds(mesh, count).applyMatrix4(mesh.matrixWorld), VIEW_DIRECTION);

  await firstFrame(stage, spark, firstSort);
  return { splats: count };
}

/**
 * Resolves once the first frame with splats has been drawn and presented: the file counts
 * as shown then. Nothing is drawn until the renderer's first depth sort has come back from
 * its worker. Each frame of a large file is dear where WebGL runs on the processor (a
 * million splats take seconds), so a visible page draws only the frames the stage draws
 * anyway: the one that asks for the sort (framing requested it) and the one for its result
 * (onDirty). A hidden page gets no animation frames; there the frames are drawn here.
 */
async function firstFrame(stage: Stage, spark: SparkRenderer, firstSort: Promise<void>): Promise<void> {
  const started = performance.now();
  while (spark.activeSplats === 0 && performance.now() - started < FIRST_SORT_WAIT_MS) {
    if (document.hidden) await stage.renderNow();
    await Promise.race([firstSort, new Promise((resolve) => setTimeout(resolve, 30))]);
  }
  if (document.hidden) {
    await stage.renderNow();
    return;
  }
  // The stage's animation frame for the sorted splats was asked for before this one, so
  // the first frame below comes right after it is drawn, and the second once it is on screen.
  await nextFrame();
  await nextFrame();
}

/**
 * The next animation frame; at once, or as soon as the page is hidden (no frames come then).
 * A visible page whose frames stop coming counts the frame as shown after FRAME_WAIT_MS:
 * the drawing buffer is kept, so the picture is there whenever the page is composited.
 */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (document.hidden) {
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", done);
      resolve();
    };
    const timer = setTimeout(() => {
      console.log(`No animation frame came in ${FRAME_WAIT_MS} ms; the splats count as shown.`);
      done();
    }, FRAME_WAIT_MS);
    document.addEventListener("visibilitychange", done);
    requestAnimationFrame(() => done());
  });
}


/** The box that holds all but the outermost splat centres along each axis. */
function robustBounds(mesh: SplatMesh, count: number): THREE.Box3 {
  const stride = Math.max(1, Math.ceil(count / BOUNDS_SAMPLE));
  const xs: number[] = [];
  const ys: number[] = [];
  const zs: number[] = [];
  mesh.forEachSplat((index, center) => {
    if (index % stride !== 0) return;
    xs.push(center.x);
    ys.push(center.y);
    zs.push(center.z);
  });
  if (xs.length === 0) return mesh.getBoundingBox(true);
  const range = (values: number[]): [number, number] => {
    values.sort((a, b) => a - b);
    const cut = Math.floor(values.length * BOUNDS_QUANTILE);
    return [values[cut], values[values.length - 1 - cut]];
  };
  const [x0, x1] = range(xs);
  const [y0, y1] = range(ys);
  const [z0, z1] = range(zs);
  return new THREE.Box3(new THREE.Vector3(x0, y0, z0), new THREE.Vector3(x1, y1, z1));
}
