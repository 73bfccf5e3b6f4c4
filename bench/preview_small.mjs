// A small model from exec to drawn on screen: `vexaro-desktop cube.glb` and
// `vexaro-quicklook cube.glb`, against a bare WebKitGTK window (bench/bare_window.c) showing
// a minimal page that draws the same file with the same 3D library (bench/model_anchor.js,
// bundled and served over loopback HTTP).
//
//   node bench/preview_small.mjs [--reps 5] [--warmup 1]
//
// The model is a cube with a lit (metallic-roughness) material that glows magenta: black,
// fully rough, emissive magenta, so lighting barely shifts it and nothing else on the
// screen has its colour; bench/pixel_watch.c reports when a run of 200 px of it (within a
// tolerance that covers the player's lighting and tone mapping) is on the screen. Launches go round the
// three, the order reversing each round; every launch gets fresh home and XDG directories.
// See bench/README.md.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO } from './paths.mjs';
import { desktopEnv, privateDirs, sleep, startDisplay } from '../tests/e2e/harness.mjs';
import { compileBareWindow, compilePixelWatch, fmt, requireFile, serveFolder, startSessionBus, stopProcess, summarize, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const { values } = parseArgs({ options: { reps: { type: 'string', default: '5' }, warmup: { type: 'string', default: '1' } } });
const QUICKLOOK = process.env.VEXARO_QUICKLOOK_BIN || path.join(path.dirname(BIN), 'vexaro-quicklook');
requireFile(BIN, BUILD_HINT);
requireFile(QUICKLOOK, BUILD_HINT);
requireFile(path.join(REPO, 'player', 'node_modules', 'three', 'package.json'), 'the player\'s npm packages are installed by the build');

// Magenta, and how far each channel may stray: between the anchor's plain ff00ff and the
// player's lit, tone-mapped f74ae5.
const WATCH = ['near', 'fb25f2', '48'];
const WATCH_TIMEOUT_MS = 120000;

/** A unit cube, 12 triangles, glowing magenta: a binary glTF file. */
function magentaCubeGlb() {
  const positions = new Float32Array([-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1].map((v) => v / 2));
  const indices = new Uint16Array([0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3]);
  const bin = Buffer.concat([Buffer.from(positions.buffer), Buffer.from(indices.buffer)]);
  const gltf = {
    asset: { version: '2.0', generator: 'vexaro benchmarks' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [0, 0, 0, 1], metallicFactor: 0, roughnessFactor: 1 }, emissiveFactor: [1, 0, 1] }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: positions.byteLength, target: 34962 },
      { buffer: 0, byteOffset: positions.byteLength, byteLength: indices.byteLength, target: 34963 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 8, type: 'VEC3', min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
      { bufferView: 1, componentType: 5123, count: 36, type: 'SCALAR' },
    ],
  };
  let json = Buffer.from(JSON.stringify(gltf));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.write(type, 4, 'latin1');
    return Buffer.concat([head, data]);
  };
  const header = Buffer.alloc(12);
  header.write('glTF', 0, 'latin1');
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  return Buffer.concat([header, chunk('JSON', json), chunk('BIN\0', bin)]);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-small-'));
const glb = path.join(tmp, 'cube.glb');
fs.writeFileSync(glb, magentaCubeGlb());

// The anchor's page: the script bundled and minified with the esbuild the player's build uses.
const site = path.join(tmp, 'site');
fs.mkdirSync(site);
fs.copyFileSync(glb, path.join(site, 'model.glb'));
const esbuild = createRequire(path.join(REPO, 'player', 'package.json'))('esbuild');
esbuild.buildSync({
  entryPoints: [path.join(REPO, 'bench', 'model_anchor.js')],
  bundle: true,
  minify: true,
  format: 'esm',
  target: 'es2022',
  nodePaths: [path.join(REPO, 'player', 'node_modules')],
  outfile: path.join(site, 'anchor.js'),
  logLevel: 'warning',
});
fs.writeFileSync(
  path.join(site, 'index.html'),
  '<!doctype html><meta charset="utf-8"><title>model</title>' +
    '<style>html,body{margin:0;height:100%;overflow:hidden;background:#202124}canvas{display:block}</style>' +
    '<script type="module" src="./anchor.js"></script>',
);

const bareWindow = compileBareWindow(tmp);
const pixelWatch = compilePixelWatch(tmp);

const bus = await startSessionBus(tmp);
const display = await startDisplay({ windowManager: true });
const server = await serveFolder(site);

const contenders = [
  { name: 'vexaro-desktop', command: BIN, args: [glb] },
  { name: 'vexaro-quicklook', command: QUICKLOOK, args: [glb] },
  { name: 'bare window', command: bareWindow, args: [`${server.origin}/index.html`] },
];
const times = Object.fromEntries(contenders.map((c) => [c.name, []]));

async function launch(c) {
  const dirs = privateDirs(fs.mkdtempSync(path.join(tmp, 'run-')));
  const watcher = spawn(pixelWatch, [...WATCH, String(WATCH_TIMEOUT_MS)], {
    env: { PATH: process.env.PATH, DISPLAY: display.display },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let seenText = '';
  watcher.stdout.on('data', (d) => (seenText += d));
  const seen = new Promise((resolve) => watcher.once('exit', () => resolve(Number.parseFloat(seenText))));
  const log = [];
  const execAt = performance.timeOrigin + performance.now();
  const proc = spawn(c.command, c.args, {
    env: desktopEnv(display.display, dirs, { DBUS_SESSION_BUS_ADDRESS: bus.address }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout.on('data', (d) => log.push(String(d)));
  proc.stderr.on('data', (d) => log.push(String(d)));
  try {
    const at = (await seen) - execAt;
    if (!Number.isFinite(at)) throw new Error(`${c.name}: the model did not show within ${WATCH_TIMEOUT_MS} ms\n${log.join('')}`);
    return at;
  } finally {
    await stopProcess(watcher);
    await stopProcess(proc);
    const left = await waitForWebKitHelpers(dirs.root);
    if (left.length) console.log(`     (${c.name}'s helper processes ${left.join(', ')} still running)`);
  }
}

const warmup = Number(values.warmup);
console.log(`exec -> the model drawn on screen, ms; ${values.reps} measured launches each after ${warmup} warm-up round(s)`);
try {
  for (let i = 0; i < warmup + Number(values.reps); i++) {
    const order = i % 2 === 0 ? contenders : [...contenders].reverse();
    const line = [];
    for (const c of order) {
      const ms = await launch(c);
      if (i >= warmup) times[c.name].push(ms);
      line.push(`${c.name} ${fmt(ms, 0)}`);
      await sleep(300);
    }
    console.log(`${i >= warmup ? `run ${i - warmup + 1}` : 'warm-up'}: ${line.join(', ')}`);
  }
} finally {
  await server.close();
  await display.stop();
  await bus.stop();
  fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

console.log('');
const s = Object.fromEntries(contenders.map((c) => [c.name, summarize(times[c.name])]));
for (const c of contenders) console.log(`${c.name.padEnd(17)} median ${fmt(s[c.name].median, 0)} ms (min ${fmt(s[c.name].min, 0)}, max ${fmt(s[c.name].max, 0)})`);
const bare = s['bare window'].median;
const desktop = s['vexaro-desktop'].median;
const quicklook = s['vexaro-quicklook'].median;
console.log(`ratio vexaro-desktop / bare window: ${fmt(desktop / bare, 2)}; vexaro-quicklook / bare window: ${fmt(quicklook / bare, 2)}`);
recordResults({ desktop, quicklook, bare, desktopRatio: desktop / bare, quicklookRatio: quicklook / bare });
