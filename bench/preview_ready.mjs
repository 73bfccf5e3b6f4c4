// Time from asking for a preview of a large splat file (50 MB by default) to the splats on
// screen, in the real programs on software rendering, against the least page that shows
// the same file with the same splat library in a bare WebKitGTK window.
//
//   node bench/preview_ready.mjs [--mb 50] [--reps 3] [--only desktop,quicklook,anchor,anchor_max]
//                                [--baseline DIR]
//
// Three contenders, launched in turn (the order reverses from one round to the next):
// - desktop: the running vexaro-desktop asked for the preview the way a file manager or a
//   second launch asks (a later launch with the file, which opens it with open_preview_tab);
//   the clock starts just before that launch.
// - quicklook: `vexaro-quicklook FILE`, from its exec.
// - anchor: bench/bare_window.c showing bench/splat_anchor/index.html (three.js and the
//   player's splat library from player/node_modules, the file over loopback HTTP), from
//   its exec, in a window of vexaro-quicklook's size (1024x768).
// - anchor_max: the same, its window maximised as vexaro-desktop's is. A software
//   renderer's frame costs about as much as its pixels: vexaro-desktop is held against
//   this one, vexaro-quicklook against the other. (The maximised bare window's page is a
//   little larger than the tab, which shares the window with the tab strip.)
// - baseline (with --baseline DIR): DIR/vexaro-quicklook, another build (with its player
//   bundle beside it, DIR/player), for example the build before a change.
// For each, two times: "on screen", when the screen first shows the sphere's warm top
// (bench/pixel_watch.c, polled every 20 ms), and "ready", the program's own mark: the
// player's ready state in the tab (polled every 20 ms), vexaro-quicklook's "Player
// signalled ready." line, the anchor page's report of a frame with splats drawn.
// See bench/README.md.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO } from './paths.mjs';
import { desktopEnv, privateDirs, sleep, startDesktop, startDisplay, waitFor, waitForPage } from '../tests/e2e/harness.mjs';
import { launchQuicklook, programLines } from '../tests/e2e/preview_formats.mjs';
import { compileBareWindow, compilePixelWatch, fmt, median, requireFile, startSessionBus, stopProcess, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const CONTENDERS = ['desktop', 'quicklook', 'anchor', 'anchor_max'];
const { values } = parseArgs({
  options: {
    mb: { type: 'string', default: '50' },
    reps: { type: 'string', default: '3' },
    only: { type: 'string', default: CONTENDERS.join(',') },
    baseline: { type: 'string' },
  },
});
const only = values.only.split(',');
for (const name of only) if (!CONTENDERS.includes(name)) throw new Error(`no contender named ${name} (known: ${CONTENDERS.join(', ')})`);
const BASELINE = values.baseline ? path.resolve(values.baseline, 'vexaro-quicklook') : null;
if (BASELINE) {
  requireFile(BASELINE, '--baseline names a directory holding vexaro-quicklook and its player bundle');
  only.splice(only.indexOf('quicklook') + 1, 0, 'baseline');
}
const QUICKLOOK = path.join(path.dirname(BIN), 'vexaro-quicklook');
const NODE_MODULES = path.join(REPO, 'player', 'node_modules');
if (only.includes('desktop')) requireFile(BIN, BUILD_HINT);
if (only.includes('quicklook')) requireFile(QUICKLOOK, BUILD_HINT);
if (only.includes('anchor')) requireFile(path.join(NODE_MODULES, '@sparkjsdev', 'spark', 'package.json'), 'Install the player\'s packages first: (cd player && npm ci)');
const { splatFile } = await import(path.join(REPO, 'player/tools/make-fixtures.mjs'));

/** The longest a contender may take to show the file. */
const READY_TIMEOUT_MS = 10 * 60_000;
const wallNow = () => performance.timeOrigin + performance.now();

const dirs = privateDirs();
const bus = await startSessionBus(dirs.root);
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
const display = await startDisplay({ windowManager: true });
// The .splat format holds 32 bytes per splat.
const splats = Math.round((Number(values.mb) * 1e6) / 32);
const file = path.join(dirs.root, 'big.splat');
fs.writeFileSync(file, splatFile(splats));
console.log(`file: ${file}, ${(fs.statSync(file).size / 1e6).toFixed(1)} MB, ${splats} splats`);

// ---------------------------------------------------------------------------------------
// The anchor: the bare window, its page, and the loopback server that serves them.

// Serves the anchor page, three.js and the splat library (player/node_modules) and the file;
// hears the page's POST /ready (its milestones) and POST /failed.
async function serveAnchor() {
  const routes = {
    '/index.html': path.join(REPO, 'bench', 'splat_anchor', 'index.html'),
    '/file.splat': file,
  };
  const roots = { '/three/': path.join(NODE_MODULES, 'three'), '/spark/': path.join(NODE_MODULES, '@sparkjsdev', 'spark') };
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
  let waiter = null;
  const server = http.createServer((req, res) => {
    const at = wallNow();
    const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.writeHead(204).end();
        waiter?.({ at, pathname, body });
      });
      return;
    }
    let target = routes[pathname === '/' ? '/index.html' : pathname];
    for (const [prefix, root] of Object.entries(roots)) {
      if (target || !pathname.startsWith(prefix)) continue;
      const inside = path.resolve(root, '.' + pathname.slice(prefix.length - 1));
      if (inside.startsWith(root + path.sep)) target = inside;
    }
    if (!target || !fs.existsSync(target) || !fs.statSync(target).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': types[path.extname(target)] ?? 'application/octet-stream',
      'content-length': fs.statSync(target).size,
      'cache-control': 'no-store',
    });
    fs.createReadStream(target).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    // The page's next report.
    report: () => new Promise((resolve) => (waiter = resolve)),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The environment vexaro-quicklook runs in (composited, as WebGL draws best).
function windowEnv(launchDirs) {
  const { WEBKIT_DISABLE_COMPOSITING_MODE, ...env } = desktopEnv(display.display, launchDirs);
  return env;
}

function withTimeout(promise, what, ms = READY_TIMEOUT_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Starts watching the screen for the sphere's warm top; resolves with the wall time it showed.
let pixelWatch = null;
function watchScreen() {
  const child = spawn(pixelWatch, ['warm', String(READY_TIMEOUT_MS), '20'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const shown = new Promise((resolve) => child.on('close', () => resolve(Number(out.trim()) || NaN)));
  return { shown, stop: () => stopProcess(child) };
}

let bareWindow = null;
let anchor = null;
async function runAnchor({ maximize = false } = {}) {
  const launchDirs = privateDirs();
  const report = anchor.report();
  const screen = watchScreen();
  const start = wallNow();
  const size = maximize ? ['--maximize'] : ['--size', '1024x768'];
  const child = spawn(bareWindow, [...size, '--title', 'anchor', anchor.url], { env: windowEnv(launchDirs), stdio: 'ignore' });
  try {
    const failed = report.then(({ pathname, body }) => (pathname === '/failed' ? Promise.reject(new Error(`the anchor page failed: ${body}`)) : new Promise(() => {})));
    const shown = await withTimeout(Promise.race([screen.shown, failed]), 'the anchor on screen');
    // The page's report follows its first frame with splats; it keeps drawing frames, and
    // on a software renderer the frame after can take long to come.
    const { at, body } = await withTimeout(report, 'the anchor page\'s report', 30000).catch(() => ({ at: NaN, body: '{}' }));
    const marks = JSON.parse(body);
    const detail = `script ${fmt(marks.script - start, 0)}, decoded ${fmt(marks.decoded - start, 0)}, first drawn ${fmt(marks.drawn - start, 0)} ms`;
    return { screen: shown - start, ready: at - start, detail };
  } finally {
    await screen.stop();
    await stopProcess(child);
    await waitForWebKitHelpers(launchDirs.root, { timeoutMs: 10000 });
    fs.rmSync(launchDirs.root, { recursive: true, force: true });
  }
}

async function runQuicklook(exe = QUICKLOOK) {
  const screen = watchScreen();
  const start = wallNow();
  const run = launchQuicklook(exe, display.display, file, privateDirs);
  try {
    const done = waitFor(() => run.exit || run.stderr.includes('Player signalled ready.') || run.stderr.includes('Page error'), 'the quicklook player', READY_TIMEOUT_MS);
    await done;
    const ready = wallNow() - start;
    if (!run.stderr.includes('Player signalled ready.')) throw new Error(`vexaro-quicklook did not show the file:\n${run.stderr}`);
    // The player's own line: the time from its first script to the file shown.
    const own = await waitFor(() => programLines(run.stderr).find((l) => / shown in \d+ ms$/.test(l)), 'the player log', 10000).catch(() => null);
    return { screen: (await withTimeout(screen.shown, 'vexaro-quicklook on screen')) - start, ready, detail: own ? own.replace(/^\[page log\] /, 'player: ') : '' };
  } finally {
    await screen.stop();
    await run.stop();
  }
}

let desktop = null;
let mainHandle = null;
const knownHandles = new Set();
async function runDesktop() {
  const { driver } = desktop;
  const screen = watchScreen();
  const start = wallNow();
  const later = spawn(BIN, [file], { env: desktopEnv(display.display, dirs), stdio: 'ignore' });
  await new Promise((resolve) => later.on('exit', resolve));
  let tab = null;
  let shown = null;
  while (shown === null) {
    if (wallNow() - start > READY_TIMEOUT_MS) throw new Error('the preview tab took too long');
    if (!tab) {
      for (const handle of await driver.cmd('GET', '/window/handles')) {
        if (knownHandles.has(handle)) continue;
        knownHandles.add(handle);
        tab = handle;
        await driver.cmd('POST', '/window', { handle });
      }
    } else {
      const state = await driver.execute('return document.documentElement.dataset.playerState || null;');
      if (state) shown = state;
    }
    if (shown === null) await sleep(20);
  }
  const ready = wallNow() - start;
  const onScreen = await withTimeout(screen.shown, 'the preview tab on screen').finally(() => screen.stop());
  await driver.cmd('POST', '/window', { handle: mainHandle });
  const state = (await driver.invoke('tab_state')).ok;
  for (const t of state.tabs) await driver.invoke('close_tab', { id: t.id });
  await sleep(1000);
  if (shown !== 'ready') throw new Error(`the preview tab ended in ${shown}`);
  return { screen: onScreen - start, ready, detail: '' };
}

const RUNNERS = {
  desktop: runDesktop,
  quicklook: () => runQuicklook(),
  baseline: () => runQuicklook(BASELINE),
  anchor: () => runAnchor(),
  anchor_max: () => runAnchor({ maximize: true }),
};
const anchored = only.includes('anchor') || only.includes('anchor_max');
const times = Object.fromEntries(only.map((name) => [name, { screen: [], ready: [] }]));
try {
  pixelWatch = compilePixelWatch(dirs.root);
  if (anchored) {
    bareWindow = compileBareWindow(dirs.root);
    anchor = await serveAnchor();
  }
  if (only.includes('desktop')) {
    desktop = await startDesktop({ display: display.display, dirs });
    await waitForPage(desktop.driver);
    mainHandle = await desktop.driver.cmd('GET', '/window');
    for (const handle of await desktop.driver.cmd('GET', '/window/handles')) knownHandles.add(handle);
  }
  for (let rep = 0; rep < Number(values.reps); rep++) {
    const order = rep % 2 === 0 ? only : [...only].reverse();
    for (const name of order) {
      const { screen, ready, detail } = await RUNNERS[name]();
      times[name].screen.push(screen);
      times[name].ready.push(ready);
      console.log(`round ${rep + 1} ${name.padEnd(9)} on screen after ${fmt(screen, 0)} ms, ready after ${fmt(ready, 0)} ms${detail ? `  (${detail})` : ''}  [load ${fmt(os.loadavg()[0])}]`);
    }
  }
} finally {
  await desktop?.stop();
  await anchor?.close();
  await display.stop();
  await bus.stop();
  fs.rmSync(dirs.root, { recursive: true, force: true });
}

const medians = {};
const readyMedians = {};
for (const name of only) {
  const sorted = [...times[name].screen].sort((a, b) => a - b);
  medians[name] = median(sorted);
  readyMedians[name] = median(times[name].ready.filter(Number.isFinite).sort((a, b) => a - b));
  console.log(`${name.padEnd(9)} on screen: median ${fmt(medians[name], 0)} ms, best ${fmt(sorted[0], 0)} ms, worst ${fmt(sorted.at(-1), 0)} ms; ready: median ${fmt(readyMedians[name], 0)} ms`);
}
// Each program against the bare window of its own window's size.
const anchorOf = (name) => (name === 'desktop' ? 'anchor_max' : 'anchor');
const ratio = (name) => {
  const against = medians[anchorOf(name)];
  return against > 0 && medians[name] > 0 ? medians[name] / against : NaN;
};
for (const name of ['quicklook', 'baseline', 'desktop']) {
  if (only.includes(name) && only.includes(anchorOf(name)))
    console.log(`${name} / ${anchorOf(name)}, on screen: ${fmt(ratio(name), 2)} (ratio of the medians)`);
}
recordResults({
  mb: Number(values.mb),
  runs: Number(values.reps),
  median: readyMedians.desktop,
  desktop: medians.desktop,
  quicklook: medians.quicklook,
  anchor: medians.anchor,
  anchorMax: medians.anchor_max,
  baseline: medians.baseline,
  quicklookRatio: ratio('quicklook'),
  baselineRatio: ratio('baseline'),
  desktopRatio: ratio('desktop'),
});
