// One small real file of every format the player shows, and what each must look like on
// screen, for the real-window tests of both programs: vexaro-desktop shows every row in a
// preview tab, vexaro-quicklook the rows of the types it previews. The pictured objects
// have a warm top and a cool bottom (player/tools/make-fixtures.mjs), so the screen tells
// whether the file is drawn, and upright. Also: a busy machine for the tests that must pass
// on one, and a watch on a program's memory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { BIN, desktopEnv, processTree, sleep, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));
export const { makeFixtures } = fixtures;

// Where the pictured object's parts are, from the middle of the page: `y` in page heights
// (3D views and videos scale with the page), `py` in pixels (pictures keep their own size).
const SPHERE = [{ y: -0.21, is: 'warm' }, { y: 0.21, is: 'cool' }];
const CUBE = [{ y: -0.23, is: 'warm' }];
const DRAWN = [{ y: 0, is: 'drawn' }];
const PICTURE = [{ py: -22, is: 'warm' }, { py: 22, is: 'cool' }];
const VIDEO = [{ y: -0.33, is: 'warm' }, { y: 0.33, is: 'cool' }];

/** Every row: the fixture, the player's description of it, its look, and whether vexaro-quicklook takes it. */
export const FORMATS = [
  { name: 'cube.glb', shows: 'glb model, 1 meshes, 12 triangles', look: CUBE, quicklook: true },
  { name: 'cube.gltf', shows: 'gltf model, 1 meshes, 12 triangles', look: CUBE },
  { name: 'cube.obj', shows: 'obj model, 1 meshes, 12 triangles', look: CUBE },
  { name: 'pyramid.ply', shows: 'ply model, 1 meshes, 6 triangles', look: DRAWN, quicklook: true },
  { name: 'sphere-splats.ply', shows: 'ply splats, 3000 splats', look: SPHERE, quicklook: true },
  { name: 'sphere.splat', shows: 'splat splats, 3000 splats', look: SPHERE, quicklook: true },
  { name: 'sphere.spz', shows: 'spz splats, 3000 splats', look: SPHERE, quicklook: true },
  { name: 'sphere.sog', shows: 'sog splats, 3000 splats', look: SPHERE, quicklook: true },
  { name: 'sphere.ksplat', shows: 'ksplat splats, 3000 splats', look: SPHERE, quicklook: true },
  { name: 'bands.png', shows: 'image, 96×64', look: PICTURE },
  { name: 'bands.jpg', shows: 'image, 96×64', look: PICTURE },
  { name: 'bands.webp', shows: 'image, 96×64', look: PICTURE },
  { name: 'bands.hdr', shows: 'hdr image, 96×64', look: PICTURE },
  { name: 'bands.exr', shows: 'exr image, 96×64', look: PICTURE },
  { name: 'bands.mp4', shows: 'video, 320×240, 2.0 s', look: VIDEO },
  { name: 'bands.webm', shows: 'video, 320×240, 2.0 s', look: VIDEO },
  { name: 'bands.mov', shows: 'video, 320×240, 2.0 s', look: VIDEO },
];

const CLASSES = {
  warm: ([r, g, b]) => r > g + 40 && r > b + 40,
  cool: ([r, g, b]) => b > r + 40 && b > g + 20,
};

/** The colours at points of a PNG, as [r, g, b] bytes each. */
export function pixels(file, points) {
  const format = points.map(([x, y]) => ['r', 'g', 'b'].map((c) => `%[fx:int(255*p{${x},${y}}.${c})]`).join(',')).join(';');
  return execFileSync('convert', [file, '-format', format, 'info:'], { encoding: 'utf8' })
    .split(';')
    .map((p) => p.split(',').map(Number));
}

/**
 * Waits until the screen of `display` shows `row`'s file as it should in the page at `place`
 * ({x, y, width, height} on the screen), without any input: the last state of the page must
 * reach the screen by itself. Keeps the last screenshot in `shots`.
 */
export async function expectDrawn(display, place, row, shots, label, timeoutMs = 60000) {
  const shot = path.join(shots, `${label}-${row.name}.png`);
  const cx = Math.round(place.x + place.width / 2);
  const cy = Math.round(place.y + place.height / 2);
  const at = row.look.map((p) => [cx, Math.round(cy + (p.py ?? p.y * place.height))]);
  // The page's background, at its top left corner.
  const points = [...at, [place.x + 4, place.y + 4]];
  let seen = [];
  const matches = () => {
    execFileSync('import', ['-window', 'root', shot], { env: { ...process.env, DISPLAY: display } });
    seen = pixels(shot, points);
    const background = seen.at(-1);
    return row.look.every((p, i) => (p.is === 'drawn' ? JSON.stringify(seen[i]) !== JSON.stringify(background) : CLASSES[p.is](seen[i])));
  };
  const drawn = await waitFor(matches, `${row.name} on screen`, timeoutMs).then(() => true, () => false);
  assert.ok(drawn, `${label}: ${row.name} is not drawn as expected: ${JSON.stringify(row.look.map((p, i) => ({ ...p, seen: seen[i] })))}, background ${JSON.stringify(seen.at(-1))}; see ${shot}`);
}

/** Where a window's content is on the screen of `display`. */
export function windowPlace(display, id) {
  const info = execFileSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

/** The id of the visible window titled exactly `title` on `display`, if there is one. */
export function visibleWindow(display, title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`], {
      env: { ...process.env, DISPLAY: display },
      encoding: 'utf8',
    }).split('\n').filter(Boolean)[0];
  } catch {
    return undefined; // xdotool exits 1 when nothing matches
  }
}

// ---------------------------------------------------------------------------------------
// vexaro-desktop: each file handed over by a later launch, as a file manager does, shown in
// its own preview tab, checked, and the tab closed again.

async function pageOf(driver, name) {
  return waitFor(async () => {
    for (const handle of await driver.cmd('GET', '/window/handles')) {
      await driver.cmd('POST', '/window', { handle });
      const shown = await driver.execute('return location.protocol === "vexaro-quicklook:" && window.__VEXARO_QUICKLOOK__ ? window.__VEXARO_QUICKLOOK__.fileName : null;').catch(() => null);
      if (shown === name) return handle;
    }
    return null;
  }, `the preview tab of ${name}`, 60000);
}

/** The main page's window handle: the one whose page calls commands. */
export async function mainHandle(driver) {
  for (const handle of await driver.cmd('GET', '/window/handles')) {
    await driver.cmd('POST', '/window', { handle });
    if (await driver.execute('return location.protocol !== "vexaro-quicklook:" && !!window.__VEXARO_IPC__;')) return handle;
  }
  throw new Error('no main page');
}

/** Hands `file` to the running program as a later launch does; resolves once that launch ended. */
export async function handOver(displayName, dirs, file) {
  const later = spawn(BIN, [file], { cwd: path.dirname(file), env: desktopEnv(displayName, dirs), stdio: 'ignore' });
  const code = await new Promise((resolve) => later.on('exit', resolve));
  assert.equal(code, 0, `the later launch with ${path.basename(file)} ended with ${code}`);
}

/**
 * Opens `file` in the running program `desktop` and waits for its player to finish; returns
 * the outcome ("ready" or "error"), the page's status text, the tab and the page's handle.
 */
export async function openInTab(desktop, displayName, dirs, file) {
  const { driver } = desktop;
  await handOver(displayName, dirs, file);
  const page = await pageOf(driver, path.basename(file));
  const state = await waitFor(() => driver.execute('return document.documentElement.dataset.playerState || null;'), `the player to finish ${path.basename(file)}`, 90000);
  const text = await driver.execute('return document.getElementById("status-text").textContent;');
  return { state, text, page };
}

/** Closes the preview tab titled `name` through the main page. */
export async function closeTab(driver, main, name) {
  await driver.cmd('POST', '/window', { handle: main });
  const tab = (await driver.invoke('tab_state')).ok.tabs.find((t) => t.title === name);
  assert.ok(tab, `a tab titled ${name}`);
  assert.deepEqual(await driver.invoke('close_tab', { id: tab.id }), { ok: null });
}

/** Shows every row in a tab of the running program and checks the screen; `label` names the run. */
export async function showEveryFormatInTabs({ desktop, display, dirs, files, shots, label }) {
  const { driver } = desktop;
  const main = await mainHandle(driver);
  const wid = execFileSync('xdotool', ['search', '--name', '^Vexaro$'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).split('\n')[0];
  for (const row of FORMATS) {
    const { state, text } = await openInTab(desktop, display, dirs, files[row.name]);
    assert.equal(state, 'ready', `${label}: ${row.name}: ${text}`);
    assert.equal(await driver.execute('return document.title;'), row.name);
    // The tab's page fills the window below the strip.
    const [innerWidth, innerHeight] = await driver.execute('return [innerWidth, innerHeight];');
    const win = windowPlace(display, wid);
    const place = { x: win.x + win.width - innerWidth, y: win.y + win.height - innerHeight, width: innerWidth, height: innerHeight };
    await expectDrawn(display, place, row, shots, label);
    await closeTab(driver, main, row.name);
  }
}

// ---------------------------------------------------------------------------------------
// vexaro-quicklook: one run of the program per file.

/** The program's own lines on standard error, without their prefix. */
export const programLines = (stderr) =>
  stderr
    .split('\n')
    .filter((l) => l.startsWith('[vexaro-quicklook] '))
    .map((l) => l.slice('[vexaro-quicklook] '.length));

/** Starts `exe` on `file` in a private home; the result collects standard error and the end. */
export function launchQuicklook(exe, displayName, file, privateDirs) {
  const dirs = privateDirs();
  // The window as a person's desktop gives it: composited, as WebGL draws best.
  const { WEBKIT_DISABLE_COMPOSITING_MODE, ...env } = desktopEnv(displayName, dirs);
  const child = spawn(exe, [file], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const run = { child, stderr: '', exit: null, dirs };
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve((run.exit = { code, signal }))));
  run.stop = async () => {
    if (!run.exit) {
      child.kill('SIGTERM');
      await Promise.race([run.exited, sleep(5000)]);
    }
    fs.rmSync(dirs.root, { recursive: true, force: true });
  };
  return run;
}

/**
 * Previews `file` (a row of FORMATS) with `exe` until the player has shown it, checks what the
 * program reported and what the screen shows, and closes the window as a person does.
 * Returns the program's lines.
 */
export async function previewInQuicklook({ exe, display, file, row, shots, label, privateDirs }) {
  const name = path.basename(file);
  const run = launchQuicklook(exe, display, file, privateDirs);
  try {
    await waitFor(() => run.exit || run.stderr.includes('Player signalled ready.') || run.stderr.includes('Page error') || run.stderr.includes('WEB CONTENT PROCESS TERMINATED'), `the player to show ${name}`, 90000).catch((error) => {
      throw new Error(`${error.message}; the program said:\n${run.stderr.slice(-6000)}`);
    });
    assert.equal(run.exit, null, run.stderr);
    const lines = programLines(run.stderr);
    const booted = lines.indexOf('Page booted; showing the panel.');
    assert.ok(booted >= 0, run.stderr);
    assert.ok(lines.indexOf('Player signalled ready.') > booted, `${label}: ready after booted: ${run.stderr}`);
    // The panel may be shown by the boot timer before the page boots (a busy machine), but
    // nothing may go wrong. A 404 is a line of its own ("[vexaro-quicklook] 404 /path"),
    // not a time that happens to end in 404 ("shown in 8404 ms").
    assert.doesNotMatch(run.stderr, /Page error|\[page error\]|\[page warn\]|(^|\] )404 \//m, run.stderr);
    await waitFor(() => programLines(run.stderr).some((l) => l.startsWith(`[page log] ${name}: ${row.shows}, shown in `)), 'the player log', 10000);
    const id = await waitFor(() => visibleWindow(display, name), 'the preview window', 10000);
    const place = windowPlace(display, id);
    assert.deepEqual([place.width, place.height], [1024, 768]);
    await expectDrawn(display, place, row, shots, label);
    execFileSync('xdotool', ['windowactivate', '--sync', id], { env: { ...process.env, DISPLAY: display } });
    execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { env: { ...process.env, DISPLAY: display } });
    const ended = await Promise.race([run.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null }, run.stderr);
    return programLines(run.stderr);
  } finally {
    await run.stop();
  }
}

// ---------------------------------------------------------------------------------------
// A busy machine and a watch on memory.

/**
 * Keeps every processor busy (one spinning process each) while `work` runs, and stops them
 * afterwards, by their ids, whatever `work` did.
 */
export async function withBusyMachine(work) {
  const spinners = Array.from({ length: os.availableParallelism() }, () =>
    spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }),
  );
  try {
    return await work();
  } finally {
    for (const spinner of spinners) spinner.kill('SIGKILL');
    await Promise.all(spinners.map((s) => (s.exitCode !== null || s.signalCode !== null ? null : new Promise((r) => s.on('exit', r)))));
  }
}

/** Resident memory of a process and everything below it (its web processes), in bytes. */
export function treeMemory(pid) {
  let total = 0;
  for (const { pid: p } of processTree(pid)) {
    try {
      const rss = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** Samples treeMemory(pid) every 100 ms until stop() is called; stop() resolves with the peak. */
export function watchMemory(pid) {
  let peak = treeMemory(pid);
  const timer = setInterval(() => (peak = Math.max(peak, treeMemory(pid))), 100);
  return {
    stop() {
      clearInterval(timer);
      return Math.max(peak, treeMemory(pid));
    },
  };
}

/** A sparse file of `bytes` zeros: it takes no room on disk, and is no file of any format. */
export function sparseFile(file, bytes) {
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, bytes);
  return file;
}

// A black picture of `width` × `height` pixels, one bit each, in a PNG of a few dozen kilobytes.
export function pictureBomb(file, width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([1, 0, 0, 0, 0], 8);
  const rows = zlib.deflateSync(Buffer.alloc((Math.ceil(width / 8) + 1) * height), { level: 9 });
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', rows), chunk('IEND', Buffer.alloc(0))]));
  return file;
}

// One black frame of `width` × `height` in an MP4 of about 100 KB.
export function largeVideo(file, width, height) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=black:s=${width}x${height}:r=1`, '-frames:v', '1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
  return file;
}

// A SOG archive of 67 million splats in a few kilobytes: each of its pictures is one white
// 8192 × 8192 lossless WebP.
export function sogBomb(file) {
  const side = 8192;
  const picture = execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `color=white:s=${side}x${side}`, '-frames:v', '1',
    '-c:v', 'libwebp', '-lossless', '1', '-pix_fmt', 'bgra', '-f', 'webp', '-'], { maxBuffer: 1 << 20 });
  const entries = fixtures.sogEntries(10).map(([name, content]) => {
    if (name !== 'meta.json') return [name, picture];
    return [name, Buffer.from(JSON.stringify({ ...JSON.parse(content.toString()), count: side * side }))];
  });
  fs.writeFileSync(file, fixtures.zipArchive(entries));
  return file;
}

// A model whose texture is a PNG of `width` × `height` black pixels.
export function textureBomb(file, width, height) {
  fs.writeFileSync(file, fixtures.texturedGlb(fs.readFileSync(pictureBomb(`${file}.png`, width, height))));
  return file;
}

// A glTF file of 238 bytes whose one accessor, without a buffer, is 200 million points of zeros.
export function zerosGltf(file) {
  const gltf = { asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }], meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    accessors: [{ componentType: 5126, count: 200000000, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] }] };
  fs.writeFileSync(file, JSON.stringify(gltf));
  return file;
}
