// The sign-in screen's background: a slow aurora over a twinkling star field, drawn with
// three and finished with bloom, vignette and film grain.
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

// Five octaves of value noise, drifting with time and nudged by the pointer, shaped into
// a wavy horizontal band with vertical streaks and faded towards the plane's edges.
const AURORA_FRAGMENT = /* glsl */ `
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
  for (int i = 0; i < 5; i++) {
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
  gl_FragColor = vec4(colour * strength * 0.8, uOpacity);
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
varying vec3 vColour;
varying float vTwinkle;
void main() {
  float d = length(gl_PointCoord - 0.5);
  float disc = 1.0 - smoothstep(0.0, 0.5, d);
  gl_FragColor = vec4(vColour, disc * disc * vTwinkle);
}
`;

function auroraMesh(layer: AuroraLayer, seed: number): Mesh<PlaneGeometry, ShaderMaterial> {
  const material = new ShaderMaterial({
    vertexShader: AURORA_VERTEX,
    fragmentShader: AURORA_FRAGMENT,
    uniforms: {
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

function starField(pixelRatio: number): Points<BufferGeometry, ShaderMaterial> {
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
    uniforms: {
      uTime: { value: 0 },
      uPixelRatio: { value: pixelRatio },
      uPixels: { value: new Vector2(pixels[0], pixels[1]) },
    },
    blending: AdditiveBlending,
    transparent: true,
    depthWrite: false,
  });
  return new Points(geometry, material);
}

export interface RunningScene {
  dispose(): void;
}

// Draws the scene into the canvas until disposed. Returns null when the canvas gives no
// WebGL 2 context (3D graphics disabled or unavailable).
export function startSignInScene(canvas: HTMLCanvasElement): RunningScene | null {
  const gl = canvas.getContext("webgl2", {
    alpha: false,
    antialias: true,
    depth: true,
    stencil: false,
    premultipliedAlpha: true,
    preserveDrawingBuffer: false,
  });
  if (!gl) return null;

  const renderer = new WebGLRenderer({ canvas, context: gl, antialias: true });
  const pixelRatio = MathUtils.clamp(window.devicePixelRatio || 1, 1, 2);
  renderer.setPixelRatio(pixelRatio);
  renderer.setClearColor(CLEAR_COLOUR, 1);

  const scene = new Scene();
  const camera = new PerspectiveCamera(CAMERA_FOV, 1, 0.1, 100);
  camera.position.set(0, 0, CAMERA_Z);

  const aurora = new Group();
  const layers = AURORA_LAYERS.map((layer, i) => auroraMesh(layer, 3.1 + i * 7.7));
  aurora.add(...layers);
  const tilt = new Group();
  const stars = starField(pixelRatio);
  tilt.add(stars);
  scene.add(tilt, aurora);

  const floatBuffers = gl.getExtension("EXT_color_buffer_float") !== null;
  const composer = new EffectComposer(renderer, {
    multisampling: 0,
    frameBufferType: floatBuffers ? HalfFloatType : UnsignedByteType,
  });
  composer.addPass(new RenderPass(scene, camera));
  const grain = new NoiseEffect({ blendFunction: BlendFunction.OVERLAY });
  grain.blendMode.opacity.value = 0.028;
  composer.addPass(
    new EffectPass(
      camera,
      new BloomEffect({ intensity: 0.7, luminanceThreshold: 0.08, luminanceSmoothing: 0.85, mipmapBlur: true }),
      new VignetteEffect({ offset: 0.25, darkness: 0.78 }),
      grain,
    ),
  );

  const resize = () => {
    const width = Math.max(1, canvas.clientWidth);
    const height = Math.max(1, canvas.clientHeight);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    composer.setSize(width, height, false);
    for (const mesh of layers) {
      const h = visibleHeight(CAMERA_Z - mesh.position.z);
      mesh.scale.set(h * camera.aspect * AURORA_COVER.width, h * AURORA_COVER.height, 1);
    }
  };
  resize();
  const observer = new ResizeObserver(resize);
  observer.observe(canvas);

  const pointer = { x: 0, y: 0 };
  const onPointerMove = (event: PointerEvent) => {
    const place = pointerOver(canvas.getBoundingClientRect(), event.clientX, event.clientY);
    if (place) Object.assign(pointer, place);
  };
  window.addEventListener("pointermove", onPointerMove, { passive: true });

  const eased = { x: 0, y: 0 };
  let last = performance.now();
  let time = 0;
  renderer.setAnimationLoop((now: number) => {
    // A long pause (a hidden window) resumes smoothly instead of jumping.
    const dt = Math.min((now - last) / 1000, 0.1);
    last = now;
    time += dt;
    eased.x = MathUtils.damp(eased.x, pointer.x, POINTER_DAMPING, dt);
    eased.y = MathUtils.damp(eased.y, pointer.y, POINTER_DAMPING, dt);
    aurora.position.set(eased.x * POINTER_SHIFT.x, eased.y * POINTER_SHIFT.y, 0);
    for (const mesh of layers) {
      mesh.material.uniforms.uTime.value = time;
      mesh.material.uniforms.uPointer.value.set(eased.x, eased.y);
    }
    tilt.rotation.set(-eased.y * STAR_TILT, 0, eased.x * STAR_TILT * 0.5);
    stars.rotation.y += STARS.spin * dt;
    stars.material.uniforms.uTime.value = time;
    composer.render(dt);
  });

  return {
    dispose() {
      renderer.setAnimationLoop(null);
      window.removeEventListener("pointermove", onPointerMove);
      observer.disconnect();
      composer.dispose();
      for (const mesh of layers) {
        mesh.geometry.dispose();
        mesh.material.dispose();
      }
      stars.geometry.dispose();
      stars.material.dispose();
      renderer.dispose();
      // Browsers keep only a few contexts alive; give this one back now.
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    },
  };
}
