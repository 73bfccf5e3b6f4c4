// The real vexaro-quicklook with the real player bundle, under Xvfb and a window manager:
// as the build tree has them (the program and <build>/player side by side) and as
// `cmake --install` lays them out (bin/ and share/vexaro-desktop/player/). The files are
// the player's own test files: a sphere of splats and a cube, each with a warm top and a
// cool bottom, so a screenshot tells whether the file is shown, and upright.
//   VEXARO_QUICKLOOK_BIN=<build>/vexaro-quicklook VEXARO_BUILD_DIR=<build> \
//     [VEXARO_QUICKLOOK_SHOTS=<dir>] node --test quicklook_player.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay, privateDirs, desktopEnv, waitFor, sleep } from '../../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { splatFile, cubeGlb } = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));

const BIN = process.env.VEXARO_QUICKLOOK_BIN;
const BUILD = process.env.VEXARO_BUILD_DIR;

let display;
let scratch;
let shots;
before(async () => {
  assert.ok(BIN && fs.existsSync(BIN), 'VEXARO_QUICKLOOK_BIN names the built program');
  assert.ok(BUILD && fs.existsSync(path.join(BUILD, 'player', 'index.html')), 'VEXARO_BUILD_DIR holds the built player bundle');
  display = await startDisplay({ windowManager: true });
  scratch = privateDirs();
  shots = process.env.VEXARO_QUICKLOOK_SHOTS ?? path.join(scratch.root, 'shots');
  fs.mkdirSync(shots, { recursive: true });
});
after(async () => {
  await display?.stop();
  if (scratch) fs.rmSync(scratch.root, { recursive: true, force: true });
});

// The program on `file`, in a private home; the result collects standard error and the end.
function launch(exe, file) {
  const dirs = privateDirs();
  // The window as a person's desktop gives it: composited, as WebGL draws best.
  const { WEBKIT_DISABLE_COMPOSITING_MODE, ...env } = desktopEnv(display.display, dirs);
  const child = spawn(exe, [file], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const run = { child, stderr: '', exit: null, dirs };
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve((run.exit = { code, signal }))));
  return run;
}

async function stop(run) {
  if (!run.exit) {
    run.child.kill('SIGTERM');
    await Promise.race([run.exited, sleep(5000)]);
  }
  fs.rmSync(run.dirs.root, { recursive: true, force: true });
}

const onDisplay = () => ({ ...process.env, DISPLAY: display.display });
const x11 = (...args) => execFileSync('xdotool', args, { env: onDisplay(), encoding: 'utf8' });

function visibleWindow(title) {
  try {
    return x11('search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`).split('\n').filter(Boolean)[0];
  } catch {
    return undefined; // xdotool exits 1 when nothing matches
  }
}

// Where the window's content is on the screen.
function geometry(id) {
  const info = execFileSync('xwininfo', ['-id', id], { env: onDisplay(), encoding: 'utf8' });
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

/** The colour at a point of a PNG, as [r, g, b] bytes. */
function pixel(file, x, y) {
  const channel = (c) => `%[fx:int(255*p{${x},${y}}.${c})]`;
  return execFileSync('convert', [file, '-format', `${channel('r')},${channel('g')},${channel('b')}`, 'info:'], { encoding: 'utf8' })
    .split(',')
    .map(Number);
}
const warm = ([r, g, b]) => r > g + 40 && r > b + 40;
const cool = ([r, g, b]) => b > r + 40 && b > g + 20;

const programLines = (stderr) =>
  stderr
    .split('\n')
    .filter((l) => l.startsWith('[vexaro-quicklook] '))
    .map((l) => l.slice('[vexaro-quicklook] '.length));

/**
 * Previews `file` with `exe` until the player has shown it and the window is up, takes a
 * screenshot of the whole screen, checks what the program reported, and closes the window.
 * Returns the screenshot, the window's place and the program's lines.
 */
async function preview(exe, file, shown) {
  const name = path.basename(file);
  const run = launch(exe, file);
  try {
    await waitFor(() => run.exit || run.stderr.includes('Player signalled ready.'), `the player to show ${name}`, 90000);
    assert.equal(run.exit, null, run.stderr);
    await waitFor(() => visibleWindow(name), 'the preview window', 10000);
    const lines = programLines(run.stderr);
    const booted = lines.indexOf('Page booted; showing the panel.');
    assert.ok(booted > 0, run.stderr);
    assert.ok(lines.indexOf('Player signalled ready.') > booted, 'ready after booted: ' + run.stderr);
    assert.doesNotMatch(run.stderr, /Timed out|Page error|\[page error\]|\[page warn\]|404 /, run.stderr);
    // The file was served whole, as plain bytes, and the player took it as such.
    const size = fs.statSync(file).size;
    assert.ok(lines.includes(`200 /__previewed__/${name} (${size} bytes, application/octet-stream)`), run.stderr);
    await waitFor(() => programLines(run.stderr).some((l) => l.startsWith(`[page log] ${name}: ${shown}, shown in `)), 'the player log', 10000);

    const id = visibleWindow(name);
    const place = geometry(id);
    assert.deepEqual([place.width, place.height], [1024, 768]);
    // A few frames after "ready" so the first sorted frame is on screen.
    await sleep(800);
    const shot = path.join(shots, `quicklook-${name}.png`);
    execFileSync('import', ['-window', 'root', shot], { env: onDisplay() });

    x11('windowactivate', '--sync', id);
    x11('key', '--clearmodifiers', 'alt+F4');
    const ended = await Promise.race([run.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(ended, { code: 0, signal: null }, run.stderr);
    return { shot, place, lines };
  } finally {
    await stop(run);
  }
}

// One window at a time: WebKit windows stacked on one display do not show WebGL reliably
// to a screen grab.
describe('vexaro-quicklook with the player bundle', { concurrency: 1 }, () => {
  let files;
  before(() => {
    files = path.join(scratch.root, 'files');
    fs.mkdirSync(files);
    fs.writeFileSync(path.join(files, 'sphere.splat'), splatFile());
    fs.writeFileSync(path.join(files, 'cube.glb'), cubeGlb());
  });

  test('in the build tree, a splat file is shown upright', async () => {
    const { shot, place } = await preview(BIN, path.join(files, 'sphere.splat'), 'splat splats, 3000 splats');
    const at = (dx, dy) => pixel(shot, place.x + place.width / 2 + dx, place.y + place.height / 2 + dy);
    assert.notDeepEqual(at(0, 0), pixel(shot, place.x + 5, place.y + 5), 'something is drawn in the middle');
    assert.ok(warm(at(0, -170)), `the warm cap is on top: ${at(0, -170)}`);
    assert.ok(cool(at(0, 170)), `the cool cap is at the bottom: ${at(0, 170)}`);
  });

  test('installed with cmake --install, a glb model is shown', async () => {
    const prefix = path.join(scratch.root, 'prefix');
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    const exe = path.join(prefix, 'bin', 'vexaro-quicklook');
    const bundle = path.join(prefix, 'share', 'vexaro-desktop', 'player');
    assert.ok(fs.existsSync(exe), 'bin/vexaro-quicklook');
    assert.ok(fs.existsSync(path.join(bundle, 'index.html')), 'share/vexaro-desktop/player/index.html');
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'applications', 'vexaro-quicklook.desktop')));
    assert.ok(!fs.existsSync(path.join(prefix, 'bin', 'player')), 'no bundle next to the installed program');

    const { shot, place, lines } = await preview(exe, path.join(files, 'cube.glb'), 'glb model, 1 meshes, 12 triangles');
    assert.ok(lines.includes(`200 / (${fs.statSync(path.join(bundle, 'index.html')).size} bytes, text/html; charset=utf-8)`), lines.join('\n'));
    const at = (dx, dy) => pixel(shot, place.x + place.width / 2 + dx, place.y + place.height / 2 + dy);
    assert.notDeepEqual(at(0, 0), pixel(shot, place.x + 5, place.y + 5), 'something is drawn in the middle');
    assert.ok(warm(at(0, -185)), `the warm top face is on top: ${at(0, -185)}`);
  });
});
