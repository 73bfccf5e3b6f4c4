// The sign-in screen's background: a slow aurora over a twinkling star field, drawn with
// three and finished with bloom, vignette and film grain. A renderer that draws on the
// processor gets a lighter scene of the same look instead, as a still frame: a coarser
// canvas, the vignette and a haze for the bloom drawn by the scene's own shaders, no
// grain. With reduced motion the scene is a still frame too.
import {
  BlendFunction,
  BloomEffect,
  EffectComposer,
  EffectPass,
  NoiseEffect,
  RenderPass,
  VignetteEffect,
} from "postprocessing";
import {
  AdditiveBlending,
  BufferAttribute,
  BufferGeometry,
  Color,
  Group,
  HalfFloatType,
  MathUtils,
  Mesh,
  PerspectiveCamera,
  PlaneGeometry,
  Points,
  Scene,
  ShaderMaterial,
  UnsignedByteType,
  Vector2,
  WebGLRenderer,
} from "three";

export const CAMERA_Z = 5;
export const CAMERA_FOV = 50;
export const CLEAR_COLOUR = "#03040a";
// How far the pointer moves the aurora (share of the pointer's x and y) and how quickly
// the scene follows it.
export const POINTER_SHIFT = { x: 0.3, y: 0.2 } as const;
export const POINTER_DAMPING = 4;

export interface AuroraLayer {
  from: string;
  to: string;
  speed: number;
  intensity: number;
  depth: number;
  opacity: number;
}

export const AURORA_LAYERS: readonly AuroraLayer[] = [
  { from: "#22d3ee", to: "#a855f7", speed: 0.7, intensity: 1.25, depth: -2.8, opacity: 0.72 },
  { from: "#67e8f9", to: "#7c3aed", speed: 1.05, intensity: 1.05, depth: -3.3, opacity: 0.48 },
  { from: "#34d399", to: "#3b82f6", speed: 1.35, intensity: 0.85, depth: -4.2, opacity: 0.32 },
];
// Each aurora plane covers this many times the area the camera sees at its depth, so
// the pointer's shift never shows an edge.
const AURORA_COVER = { width: 2.6, height: 2.4 } as const;

export const STARS = {
  count: 1200,
  box: [24, 16, 10] as const,
  size: [0.7, 2.5] as const,
  colours: ["#e2f3ff", "#7dd3fc"] as const,
  pixels: [0.8, 6] as const,
  spin: 0.015, // radians per second about the vertical axis
};
// Largest tilt of the star field, in radians, with the pointer at an edge.
const STAR_TILT = 0.12;

export const VIGNETTE = { offset: 0.25, darkness: 0.78 } as const;

// How the scene is drawn on this machine.
export interface SceneProfile {
  // Bloom, vignette and grain as post effects (else the vignette is drawn by the scene).
  effects: boolean;
  // Canvas pixels per CSS pixel.
  pixelRatio: number;
  // Frames a second at most; 0 for a still frame.
  fps: number;
}

// Renderers that draw on the processor (Mesa's llvmpipe and softpipe, SwiftShader).
const SOFTWARE_RENDERER = /llvmpipe|softpipe|swiftshader/i;

export const FULL_FPS = 30;
export const LIGHT_FPS = 10;
export const LIGHT_PIXEL_RATIO = 0.5;

// How fast the renderer turned out to be, from the drawing time of the light scene's
// first frames (browsers that hide the renderer's name, as WebKit does, leave only this).
export type MeasuredSpeed = "fast" | "slow";

// A light frame drawn, and waited for to the end, within this time leaves room for the
// full scene: a graphics card draws one in well under a millisecond, a processor in
// tens of them.
export const FAST_FRAME_MS = 4;
// The frames timed: the first one also compiles the shaders.
const TIMED_FRAMES = [2, 3, 4];

export function measuredSpeed(frameMs: readonly number[]): MeasuredSpeed {
  const sorted = [...frameMs].sort((a, b) => a - b);
  return sorted.length > 0 && sorted[Math.floor(sorted.length / 2)] <= FAST_FRAME_MS ? "fast" : "slow";
}

// A renderer that draws on the processor gets a still frame of the light scene: even the
// light scene's frames, a few a second, cost such a renderer most of a core. It is known
// by its name, or else by its first light frames found slow. Any other renderer starts
// with the light scene, animated, and draws the full one once its frames showed it fast.
export function chooseSceneProfile(renderer: string, reducedMotion: boolean, measured?: MeasuredSpeed): SceneProfile {
  const software = SOFTWARE_RENDERER.test(renderer) || measured === "slow";
  const full = !software && measured === "fast";
  const profile = full
    ? { effects: true, pixelRatio: 1, fps: FULL_FPS }
    : { effects: false, pixelRatio: LIGHT_PIXEL_RATIO, fps: software ? 0 : LIGHT_FPS };
  return reducedMotion ? { ...profile, fps: 0 } : profile;
}

// Whether the light scene's frames are worth timing here.
function worthTiming(renderer: string, profile: SceneProfile, measured?: MeasuredSpeed): boolean {
  return measured === undefined && !profile.effects && profile.fps > 0 && !SOFTWARE_RENDERER.test(renderer);
}

// The renderer's own name where the browser tells it, else the masked one.
function rendererName(gl: WebGL2RenderingContext): string {
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  try {
    return String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "");
  } catch {
    return "";
  }
}

// The pointer's place over a rectangle, each axis from -1 to 1 with y upwards; null when
// the pointer is outside it.
export function pointerOver(
  rect: { left: number; top: number; width: number; height: number },
  clientX: number,
  clientY: number,
): { x: number; y: number } | null {
  const u = (clientX - rect.left) / rect.width;
  const v = (clientY - rect.top) / rect.height;
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return null;
  return { x: u * 2 - 1, y: 1 - v * 2 };
}

// Height of what the camera sees at a distance in front of it.
function visibleHeight(distance: number, fovDegrees: number = CAMERA_FOV): number {
  return 2 * Math.tan(MathUtils.degToRad(fovDegrees) / 2) * distance;
}

const AURORA_VERTEX = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}
`;

// A scene drawn straight to the canvas (without effects) darkens its own edges as the
// effects' vignette would: the share of a fragment's light left at its place.
const VIGNETTE_GLSL = /* glsl */ `
uniform vec2 uCanvas;
float vignette() {
#ifdef DRAWN_DIRECTLY
  float d = distance(gl_FragCoord.xy / uCanvas, vec2(0.5));
  return smoothstep(0.8, ${VIGNETTE.offset.toFixed(2)} * 0.799, d * ${(VIGNETTE.darkness + VIGNETTE.offset).toFixed(2)});
#else
  return 1.0;
#endif
}
`;

// Drawn straight to the canvas, a colour is encoded for it here (the effects do it
// otherwise).
const TO_CANVAS_GLSL = /* glsl */ `
#ifdef DRAWN_DIRECTLY
#include <colorspace_fragment>
#endif
`;

// Five octaves of value noise (three in the light scene, whose coarser canvas shows no
// finer detail), drifting with time and nudged by the pointer, shaped into a wavy
// horizontal band with vertical streaks and faded towards the plane's edges.
const AURORA_FRAGMENT = /* glsl */ `
#ifndef OCTAVES
#define OCTAVES 5
#endif
${VIGNETTE_GLSL}
uniform float uTime;
uniform float uSpeed;
uniform float uIntensity;
uniform float uOpacity;
uniform float uSeed;
uniform vec2 uPointer;
uniform vec3 uFrom;
uniform vec3 uTo;
varying vec2 vUv;

float hash(vec2 p) {
  p = fract(p * vec2(123.34, 456.21));
  p += dot(p, p + 45.32);
  return fract(p.x * p.y);
}

float valueNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int i = 0; i < OCTAVES; i++) {
    sum += amplitude * valueNoise(p);
    p = p * 2.03 + vec2(1.7, 9.2);
    amplitude *= 0.5;
  }
  return sum;
}

void main() {
  // q spans the area the camera sees from -0.5 to 0.5 on both axes.
  vec2 q = (vUv - 0.5) * vec2(${AURORA_COVER.width.toFixed(2)}, ${AURORA_COVER.height.toFixed(2)});
  float fade = (1.0 - smoothstep(0.75, 1.3, abs(q.x))) * (1.0 - smoothstep(0.6, 1.2, abs(q.y)));
  // The band never reaches this low: skip the noise there.
  if (fade <= 0.0 || q.y < -0.3) discard;
  float t = uTime * uSpeed * 0.05;
  float n = fbm(vec2(q.x * 2.2, q.y * 1.6) + uPointer * 0.12 + vec2(uSeed + t, uSeed * 0.6 - t * 0.3));
  // The band's lower edge waves across the view; the curtain rises from it and fades.
  float edgeY = 0.1 + 0.09 * sin(q.x * 3.2 + t * 2.4 + uSeed) + (n - 0.5) * 0.3;
  float d = q.y - edgeY;
  float curtain = smoothstep(-0.035, 0.0, d) * exp(-max(d, 0.0) / 0.17);
  float halo = smoothstep(-0.12, 0.0, d) * exp(-max(d, 0.0) / 0.4) * 0.12;
  float rays = valueNoise(vec2(q.x * 22.0 + n * 4.0 + t * 1.5, q.y * 1.3 + uSeed));
  rays = 0.35 + 0.65 * rays * rays;
  float strength = (curtain * rays + halo) * smoothstep(0.2, 0.75, n) * fade * uIntensity;
  vec3 colour = mix(uFrom, uTo, clamp(0.5 + q.x * 0.9 + (n - 0.5) * 0.9 + d * 1.2, 0.0, 1.0));
  gl_FragColor = vec4(colour * strength * 0.8 * vignette(), uOpacity);
${TO_CANVAS_GLSL}
}
`;

const STAR_VERTEX = /* glsl */ `
uniform float uTime;
uniform float uPixelRatio;
uniform vec2 uPixels;
attribute float aSize;
attribute float aPhase;
attribute vec3 aColour;
varying vec3 vColour;
varying float vTwinkle;
void main() {
  vec4 viewPosition = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * viewPosition;
  float distance = max(-viewPosition.z, 0.001);
  gl_PointSize = clamp(aSize * 9.0 / distance, uPixels.x, uPixels.y) * uPixelRatio;
  vColour = aColour;
  vTwinkle = 0.55 + 0.45 * sin(uTime * (0.8 + aPhase * 0.25) + aPhase);
}
`;

const STAR_FRAGMENT = /* glsl */ `
${VIGNETTE_GLSL}
varying vec3 vColour;
varying float vTwinkle;
void main() {
  float d = length(gl_PointCoord - 0.5);
  float disc = 1.0 - smoothstep(0.0, 0.5, d);
  gl_FragColor = vec4(vColour, disc * disc * vTwinkle * vignette());
${TO_CANVAS_GLSL}
}
`;

// Uniforms every material of a scene shares.
interface SharedUniforms {
  uCanvas: { value: Vector2 };
}

function sceneDefines(profile: SceneProfile): Record<string, string> {
  return profile.effects ? {} : { DRAWN_DIRECTLY: "", OCTAVES: "3" };
}

function auroraMesh(
  layer: AuroraLayer,
  seed: number,
  profile: SceneProfile,
  shared: SharedUniforms,
): Mesh<PlaneGeometry, ShaderMaterial> {
  const material = new ShaderMaterial({
    vertexShader: AURORA_VERTEX,
    fragmentShader: AURORA_FRAGMENT,
    defines: sceneDefines(profile),
    uniforms: {
      ...shared,
      uTime: { value: 0 },
      uSpeed: { value: layer.speed },
      uIntensity: { value: layer.intensity },
      uOpacity: { value: layer.opacity },
      uSeed: { value: seed },
      uPointer: { value: new Vector2() },
      uFrom: { value: new Color(layer.from) },
      uTo: { value: new Color(layer.to) },
    },
    blending: AdditiveBlending,
    transparent: true,
    depthTest: false,
    depthWrite: false,
  });
  const mesh = new Mesh(new PlaneGeometry(1, 1), material);
  mesh.position.z = layer.depth;
  return mesh;
}

// The glow the bloom spreads over the whole view, for a scene drawn without effects: a
// faint light over the clear colour, fading towards the edges with the vignette.
export const HAZE_COLOUR = "#15192b";

const HAZE_VERTEX = /* glsl */ `
void main() {
  gl_Position = vec4(position.xy * 2.0, 1.0, 1.0);
}
`;

const HAZE_FRAGMENT = /* glsl */ `
${VIGNETTE_GLSL}
uniform vec3 uColour;
void main() {
  gl_FragColor = vec4(uColour * vignette(), 1.0);
${TO_CANVAS_GLSL}
}
`;

function haze(profile: SceneProfile, shared: SharedUniforms): Mesh<PlaneGeometry, ShaderMaterial> {
  const material = new ShaderMaterial({
    vertexShader: HAZE_VERTEX,
    fragmentShader: HAZE_FRAGMENT,
    defines: sceneDefines(profile),
    uniforms: { ...shared, uColour: { value: new Color(HAZE_COLOUR) } },
    blending: AdditiveBlending,
    transparent: true,
    depthTest: false,
    depthWrite: false,
  });
  const mesh = new Mesh(new PlaneGeometry(1, 1), material);
  // Drawn first, wherever the camera looks.
  mesh.renderOrder = -1;
  mesh.frustumCulled = false;
  return mesh;
}

function starField(profile: SceneProfile, shared: SharedUniforms): Points<BufferGeometry, ShaderMaterial> {
  const { count, box, size, colours, pixels } = STARS;
  const positions = new Float32Array(count * 3);
  const sizes = new Float32Array(count);
  const phases = new Float32Array(count);
  const tints = new Float32Array(count * 3);
  const near = new Color(colours[0]);
  const far = new Color(colours[1]);
  const tint = new Color();
  for (let i = 0; i < count; i++) {
    for (let axis = 0; axis < 3; axis++) positions[i * 3 + axis] = (Math.random() - 0.5) * box[axis];
    sizes[i] = MathUtils.lerp(size[0], size[1], Math.random());
    phases[i] = Math.random() * Math.PI * 2;
    tint.lerpColors(near, far, Math.random()).toArray(tints, i * 3);
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  geometry.setAttribute("aSize", new BufferAttribute(sizes, 1));
  geometry.setAttribute("aPhase", new BufferAttribute(phases, 1));
  geometry.setAttribute("aColour", new BufferAttribute(tints, 3));
  const material = new ShaderMaterial({
    vertexShader: STAR_VERTEX,
    fragmentShader: STAR_FRAGMENT,
    defines: sceneDefines(profile),
    uniforms: {
      ...shared,
      uTime: { value: 0 },
      uPixelRatio: { value: profile.pixelRatio },
      uPixels: { value: new Vector2(pixels[0], pixels[1]) },
    },
    blending: AdditiveBlending,
    transparent: true,
    depthWrite: false,
  });
  return new Points(geometry, material);
}

// Bloom, vignette and grain over the rendered scene. The bloom finds the bright parts at
// half the canvas's resolution.
function effectsComposer(renderer: WebGLRenderer, gl: WebGL2RenderingContext, scene: Scene, camera: PerspectiveCamera) {
  const floatBuffers = gl.getExtension("EXT_color_buffer_float") !== null;
  const composer = new EffectComposer(renderer, {
    multisampling: 0,
    frameBufferType: floatBuffers ? HalfFloatType : UnsignedByteType,
  });
  composer.addPass(new RenderPass(scene, camera));
  const bloom = new BloomEffect({ intensity: 0.7, luminanceThreshold: 0.08, luminanceSmoothing: 0.85, mipmapBlur: true });
  // The blur's largest level is half the canvas already; its input need be no finer.
  bloom.luminancePass.resolution.scale = 0.5;
  const grain = new NoiseEffect({ blendFunction: BlendFunction.OVERLAY });
  grain.blendMode.opacity.value = 0.028;
  composer.addPass(new EffectPass(camera, bloom, new VignetteEffect(VIGNETTE), grain));
  return composer;
}

export interface SceneDrawing {
  // How the scene is drawn; a light scene whose first frames were found slow turns still.
  readonly profile: SceneProfile;
  // What the first frames showed of the renderer, once they were timed.
  readonly measured: MeasuredSpeed | undefined;
  // Advances the scene by `seconds` and draws it.
  draw(seconds: number): void;
  // Fits the drawing to the canvas's current size.
  resize(): void;
  dispose(): void;
}

// Prepares the scene in the canvas. Returns null when the canvas gives no WebGL 2
// context (3D graphics disabled or unavailable).
export interface SceneOptions {
  reducedMotion: boolean;
  // What an earlier drawing's frames showed of the renderer.
  measured?: MeasuredSpeed;
}

export function createSignInScene(canvas: HTMLCanvasElement, options: SceneOptions): SceneDrawing | null {
  // The effects draw the scene into buffers of their own and the light scene has no
  // hard edges, so the canvas itself needs no multisampling. The light scene may end as a
  // still frame, which must survive the page being painted again (a tab uncovering it, a
  // window exposed): its buffer is kept once shown.
  const gl = canvas.getContext("webgl2", {
    alpha: false,
    antialias: false,
    depth: true,
    stencil: false,
    premultipliedAlpha: true,
    preserveDrawingBuffer: options.measured !== "fast",
  });
  if (!gl) return null;
  const renderer = rendererName(gl);
  let profile = chooseSceneProfile(renderer, options.reducedMotion, options.measured);
  const timing = worthTiming(renderer, profile, options.measured);

  const three = new WebGLRenderer({ canvas, context: gl, antialias: false });
  three.setPixelRatio(profile.pixelRatio);
  three.setClearColor(CLEAR_COLOUR, 1);

  const scene = new Scene();
  const camera = new PerspectiveCamera(CAMERA_FOV, 1, 0.1, 100);
  camera.position.set(0, 0, CAMERA_Z);

  const shared: SharedUniforms = { uCanvas: { value: new Vector2(1, 1) } };
  const aurora = new Group();
  const layers = AURORA_LAYERS.map((layer, i) => auroraMesh(layer, 3.1 + i * 7.7, profile, shared));
  aurora.add(...layers);
  const tilt = new Group();
  const stars = starField(profile, shared);
  tilt.add(stars);
  scene.add(tilt, aurora);
  const glow = profile.effects ? null : haze(profile, shared);
  if (glow) scene.add(glow);

  const composer = profile.effects ? effectsComposer(three, gl, scene, camera) : null;

  const pointer = { x: 0, y: 0 };
  const onPointerMove = (event: PointerEvent) => {
    const place = pointerOver(canvas.getBoundingClientRect(), event.clientX, event.clientY);
    if (place) Object.assign(pointer, place);
  };
  // A still scene does not follow the pointer.
  if (profile.fps > 0) window.addEventListener("pointermove", onPointerMove, { passive: true });

  const eased = { x: 0, y: 0 };
  let time = 0;
  let frame = 0;
  const frameMs: number[] = [];
  let measured: MeasuredSpeed | undefined = options.measured;

  return {
    get profile() {
      return profile;
    },
    get measured() {
      return measured;
    },
    resize() {
      const width = Math.max(1, canvas.clientWidth);
      const height = Math.max(1, canvas.clientHeight);
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      if (composer) composer.setSize(width, height, false);
      else three.setSize(width, height, false);
      three.getDrawingBufferSize(shared.uCanvas.value);
      for (const mesh of layers) {
        const h = visibleHeight(CAMERA_Z - mesh.position.z);
        mesh.scale.set(h * camera.aspect * AURORA_COVER.width, h * AURORA_COVER.height, 1);
      }
    },
    draw(seconds: number) {
      time += seconds;
      eased.x = MathUtils.damp(eased.x, pointer.x, POINTER_DAMPING, seconds);
      eased.y = MathUtils.damp(eased.y, pointer.y, POINTER_DAMPING, seconds);
      aurora.position.set(eased.x * POINTER_SHIFT.x, eased.y * POINTER_SHIFT.y, 0);
      for (const mesh of layers) {
        mesh.material.uniforms.uTime.value = time;
        mesh.material.uniforms.uPointer.value.set(eased.x, eased.y);
      }
      tilt.rotation.set(-eased.y * STAR_TILT, 0, eased.x * STAR_TILT * 0.5);
      stars.rotation.y += STARS.spin * seconds;
      stars.material.uniforms.uTime.value = time;
      frame += 1;
      const timed = timing && TIMED_FRAMES.includes(frame);
      const start = timed ? performance.now() : 0;
      if (composer) composer.render(seconds);
      else three.render(scene, camera);
      if (timed) {
        gl.finish();
        frameMs.push(performance.now() - start);
        if (frameMs.length === TIMED_FRAMES.length) {
          measured = measuredSpeed(frameMs);
          // The light scene's look stays; only its frame rate may change.
          if (measured === "slow") profile = chooseSceneProfile(renderer, options.reducedMotion, measured);
        }
      }
    },
    dispose() {
      window.removeEventListener("pointermove", onPointerMove);
      composer?.dispose();
      for (const mesh of layers) {
        mesh.geometry.dispose();
        mesh.material.dispose();
      }
      stars.geometry.dispose();
      stars.material.dispose();
      glow?.geometry.dispose();
      glow?.material.dispose();
      three.dispose();
      // Browsers keep only a few contexts alive; give this one back now.
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}
