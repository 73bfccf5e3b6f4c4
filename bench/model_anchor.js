// The least a page can do to draw a glTF file with the player's 3D library: read the file,
// parse it, frame it, draw it at every animation frame (a single frame drawn before the
// page is first painted would be dropped). bench/preview_small.mjs bundles it (minified, as the
// player is) and serves it over loopback HTTP to a bare WebKitGTK window.
import { Box3, PerspectiveCamera, Scene, Sphere, Vector3, WebGLRenderer } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

const renderer = new WebGLRenderer();
renderer.setSize(innerWidth, innerHeight);
document.body.append(renderer.domElement);
const bytes = await (await fetch('./model.glb')).arrayBuffer();
const gltf = await new GLTFLoader().parseAsync(bytes, '');
const scene = new Scene();
scene.add(gltf.scene);
const sphere = new Box3().setFromObject(gltf.scene).getBoundingSphere(new Sphere());
const camera = new PerspectiveCamera(45, innerWidth / innerHeight, sphere.radius / 100, sphere.radius * 100);
camera.position.copy(sphere.center).add(new Vector3(0.55, 0.4, 1).normalize().multiplyScalar(sphere.radius * 3));
camera.lookAt(sphere.center);
renderer.setAnimationLoop(() => renderer.render(scene, camera));
