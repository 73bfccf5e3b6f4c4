// The 3D stage shared by models and splats: one WebGL renderer, a perspective camera with
// orbit controls, framing to a bounding box, and rendering only when something changed
// (a drag, a resize, a finished splat sort, a playing animation).
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";

export interface StageOptions {
  /** Meshes look better antialiased; splats gain nothing and lose speed. */
  antialias: boolean;
  /** Filmic tone mapping for lit, physically based materials. */
  toneMapping: boolean;
}

export class WebGLUnavailable extends Error {}

const FIELD_OF_VIEW = 45;
/** The longest wait for the browser to present a frame drawn by renderNow. */
const PRESENT_WAIT_MS = 100;
/** Room around the framed bounds, as a factor of the distance that just fits them. */
const FRAME_MARGIN = 1.1;
/**
 * The longest a frame may take, drawn and waited for to the end, on a renderer counted
 * fast: a graphics card draws a small scene in about a millisecond, a renderer that draws
 * on the processor in tens of them.
 */
const FAST_FRAME_MS = 8;

export class Stage {
  readonly renderer: THREE.WebGLRenderer;
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, 0.01, 1000);
  readonly controls: OrbitControls;
  private readonly timer = new THREE.Timer();
  private frameRequested = false;
  private interacting = false;
  private animate: ((seconds: number) => void) | null = null;
  private readonly resizeObserver: ResizeObserver;

  constructor(
    private readonly container: HTMLElement,
    options: StageOptions,
  ) {
    try {
      // The drawing buffer is kept: by default a WebGL canvas hands each frame to the
      // compositor and starts the next one empty, so a frame the compositor drops (a tab or
      // window whose surface is not on screen yet, which on a busy machine outlasts loading
      // the file) is lost, and a stage that draws only when something changes would never
      // draw it again. Kept, the last frame is there whenever the page is composited.
      this.renderer = new THREE.WebGLRenderer({
        antialias: options.antialias,
        powerPreference: "high-performance",
        preserveDrawingBuffer: true,
      });
    } catch (error) {
      throw new WebGLUnavailable(`3D rendering is not available here (${error instanceof Error ? error.message : error})`);
    }
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.renderer.outputColorSpace = THREE.SRGBColorSpace;
    this.renderer.toneMapping = options.toneMapping ? THREE.ACESFilmicToneMapping : THREE.NoToneMapping;
    const background = getComputedStyle(container).getPropertyValue("--stage-background").trim() || "#202124";
    this.scene.background = new THREE.Color(background);
    this.renderer.domElement.className = "stage-canvas";
    container.append(this.renderer.domElement);
    this.timer.connect(document);

    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.12;
    this.controls.screenSpacePanning = true;
    this.controls.listenToKeyEvents(window);
    this.controls.addEventListener("change", () => this.requestRender());
    this.controls.addEventListener("start", () => {
      this.interacting = true;
      this.requestRender();
    });
    this.controls.addEventListener("end", () => {
      this.interacting = false;
    });

    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(container);
    this.resize();
    document.addEventListener("visibilitychange", () => this.requestRender());
    this.renderer.domElement.addEventListener("webglcontextrestored", () => this.requestRender());
  }

  /** Places the camera so the whole box is in view, looking from `direction`, and orbits its centre. */
  frame(box: THREE.Box3, direction: THREE.Vector3): void {
    const sphere = box.getBoundingSphere(new THREE.Sphere());
    const radius = Math.max(sphere.radius, 1e-6);
    const vertical = THREE.MathUtils.degToRad(this.camera.fov);
    const horizontal = 2 * Math.atan(Math.tan(vertical / 2) * this.camera.aspect);
    const distance = (radius / Math.sin(Math.min(vertical, horizontal) / 2)) * FRAME_MARGIN;
    this.camera.position.copy(sphere.center).addScaledVector(direction.clone().normalize(), distance);
    this.camera.near = distance / 200;
    this.camera.far = distance * 200;
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(sphere.center);
    this.controls.minDistance = radius * 0.01;
    this.controls.maxDistance = distance * 50;
    this.controls.update();
    this.requestRender();
  }

  /** Runs `step` before every frame (animations); null stops it. */
  setAnimation(step: ((seconds: number) => void) | null): void {
    this.animate = step;
    this.requestRender();
  }

  requestRender(): void {
    if (this.frameRequested || document.hidden) return;
    this.frameRequested = true;
    requestAnimationFrame(this.tick);
  }

  /**
   * Draws one frame now and resolves once the browser has had a chance to present it. A
   * page that is not on screen gets no animation frames, so a short timer ends the wait too.
   */
  async renderNow(): Promise<void> {
    this.renderer.render(this.scene, this.camera);
    await new Promise<void>((resolve) => {
      requestAnimationFrame(() => resolve());
      setTimeout(resolve, PRESENT_WAIT_MS);
    });
  }

  /**
   * Draws a frame and waits for the renderer to finish it: true when that was quick, as on
   * a graphics card. Browsers hide the renderer's name (WebKit does), so its speed tells.
   * Call it after a first frame, so that compiling the shaders is not counted.
   */
  drawsFast(): boolean {
    const start = performance.now();
    this.renderer.render(this.scene, this.camera);
    this.renderer.getContext().finish();
    return performance.now() - start <= FAST_FRAME_MS;
  }

  private readonly tick = (time: number) => {
    this.frameRequested = false;
    this.timer.update(time);
    const seconds = this.timer.getDelta();
    const moving = this.controls.update(seconds);
    this.animate?.(seconds);
    this.renderer.render(this.scene, this.camera);
    if (moving || this.interacting || this.animate) this.requestRender();
  };

  private resize(): void {
    const width = Math.max(1, this.container.clientWidth);
    const height = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.requestRender();
  }
}
