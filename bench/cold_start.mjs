// Cold start: the time from exec to the main page's entry script having run, for
// vexaro-desktop and, next to it, WebKitGTK's MiniBrowser loading the same built page;
// and the time from exec to the first screen on the display (the sign-in card, found by
// polling the screen's pixels), next to MiniBrowser's first paint of a one-line page.
//
//   node bench/cold_start.mjs [--reps 10] [--warmup 1] [--settle-ms 2000]
//
// Each launch gets fresh home and XDG directories, so there is no website data and no
// cache. Nothing talks to the browser while it starts: the page records its own
// timestamps (Navigation Timing, on the wall clock through performance.timeOrigin),
// and only after a settle delay are they read through WebKit's remote inspector. See
// bench/README.md for the method.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO, WEB_DIST } from './paths.mjs';
import { desktopEnv, freePort, privateDirs, sleep, startDisplay, waitFor } from '../tests/e2e/harness.mjs';
import {
  connectInspector,
  ensureWebSocket,
  fmt,
  inspectorTargets,
  requireFile,
  serveFolder,
  startSessionBus,
  stopProcess,
  summarize,
  waitForWebKitHelpers,
} from './lib.mjs';
import { recordResults } from './results.mjs';

const MINIBROWSER = process.env.VEXARO_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Read in the page once it has loaded; every time is on the page's own clock.
const PAGE_PROBE = `JSON.stringify((() => {
  const nav = performance.getEntriesByType('navigation')[0];
  return {
    url: location.href,
    timeOrigin: performance.timeOrigin,
    pageNow: performance.timeOrigin + performance.now(),
    nav: nav ? nav.toJSON() : null,
    entryScripts: [...document.querySelectorAll('script[type=module][src]')].map((s) => new URL(s.src).pathname),
  };
})())`;

// The colour of the one-line page, which nothing else on the screen has.
const ONE_LINE_COLOUR = 'ff00ff';
const ONE_LINE_PAGE = `<!doctype html><title>one line</title><body style="margin:0;background:#${ONE_LINE_COLOUR}">Vexaro`;
const WATCH_TIMEOUT_MS = 20000;

// Compiles the screen watcher (bench/pixel_watch.c) into `dir`.
function buildPixelWatch(dir) {
  const out = path.join(dir, 'pixel_watch');
  execFileSync('cc', ['-O2', path.join(REPO, 'bench', 'pixel_watch.c'), '-o', out, '-lX11'], { stdio: 'inherit' });
  return out;
}

// Starts watching the screen; resolves with the wall-clock time the watcher saw `watch`.
function watchScreen(ctx, watch) {
  const proc = spawn(ctx.pixelWatch, [...watch, String(WATCH_TIMEOUT_MS)], {
    env: { PATH: process.env.PATH, DISPLAY: ctx.display },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const seen = new Promise((resolve) => proc.once('exit', () => resolve(Number.parseFloat(out))));
  return { seen, stop: () => stopProcess(proc) };
}

async function launchOnce({ name, command, args, isPage, watch, pageTimings = true }, ctx) {
  const dirs = privateDirs(fs.mkdtempSync(path.join(ctx.tmp, `${name}-`)));
  const inspectorPort = await freePort();
  const inspector = `http://127.0.0.1:${inspectorPort}`;
  const env = desktopEnv(ctx.display, dirs, {
    DBUS_SESSION_BUS_ADDRESS: ctx.busAddress,
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
  });
  const log = [];
  ctx.requests.length = 0;
  const watcher = watchScreen(ctx, watch);
  const execAt = performance.timeOrigin + performance.now();
  const proc = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stdout.on('data', (d) => log.push(String(d)));
  proc.stderr.on('data', (d) => log.push(String(d)));
  let failed = null;
  proc.once('error', (e) => (failed = e.message));
  proc.once('exit', (code, signal) => (failed ??= `exited early (code ${code}, signal ${signal})`));

  let conn = null;
  try {
    const firstScreen = (await watcher.seen) - execAt;
    if (!pageTimings) return { firstScreen };
    await sleep(ctx.settleMs);
    const target = await waitFor(async () => {
      if (failed) throw new Error(failed);
      return (await inspectorTargets(inspector)).find((t) => isPage(t.url));
    }, `${name}'s page in the remote inspector`);
    conn = await connectInspector(inspector, target.socket);
    let probe;
    await waitFor(async () => {
      if (failed) throw new Error(failed);
      const sentAt = performance.timeOrigin + performance.now();
      probe = JSON.parse(await conn.evaluate(PAGE_PROBE));
      const answeredAt = performance.timeOrigin + performance.now();
      // The page's clock read between sending and answering, within its 1 ms grain.
      probe.clockSkew = probe.pageNow < sentAt - 1 ? probe.pageNow - sentAt : probe.pageNow > answeredAt + 1 ? probe.pageNow - answeredAt : 0;
      return probe.nav && probe.nav.domContentLoadedEventStart > 0;
    }, `${name}'s page to finish parsing`);
    const { nav, timeOrigin } = probe;
    // Served over loopback only: when the entry script's request reached the server,
    // on this process's own clock; a check on the page-clock readings around it.
    const served = ctx.requests.find((r) => probe.entryScripts.includes(r.pathname));
    return {
      firstScreen,
      entryRequested: served ? served.at - execAt : NaN,
      navigationStart: timeOrigin - execAt,
      domInteractive: timeOrigin + nav.domInteractive - execAt,
      scriptRan: timeOrigin + nav.domContentLoadedEventStart - execAt,
      pageLoad: nav.domContentLoadedEventStart,
      entryScripts: probe.entryScripts,
      clockSkew: probe.clockSkew,
    };
  } catch (e) {
    e.message += `\n--- ${name} output ---\n${log.join('')}`;
    throw e;
  } finally {
    await watcher.stop();
    conn?.close();
    await stopProcess(proc);
    const left = await waitForWebKitHelpers(dirs.root);
    if (left.length) console.log(`     (${name}'s helper processes ${left.join(', ')} still running)`);
  }
}

async function main() {
  const { values: opts } = parseArgs({
    options: {
      reps: { type: 'string', default: '10' },
      warmup: { type: 'string', default: '1' },
      'settle-ms': { type: 'string', default: '2000' },
      // Another build of the program, launched in turn with the others (a before/after).
      baseline: { type: 'string' },
    },
  });
  const reps = Number(opts.reps);
  const warmup = Number(opts.warmup);
  const settleMs = Number(opts['settle-ms']);

  const bin = BIN;
  const webDist = WEB_DIST;
  requireFile(bin, BUILD_HINT);
  requireFile(path.join(webDist, 'index.html'), BUILD_HINT);
  requireFile(MINIBROWSER, 'MiniBrowser comes with libwebkit2gtk-4.1-0 (or set VEXARO_MINIBROWSER)');

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  const display = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  const requests = [];
  const server = await serveFolder(webDist, (pathname, at) => requests.push({ pathname, at }));
  const onePage = path.join(tmp, 'one-line.html');
  fs.writeFileSync(onePage, ONE_LINE_PAGE);
  const pixelWatch = buildPixelWatch(tmp);
  const ctx = { tmp, display: display.display, busAddress: bus.address, settleMs, requests, pixelWatch };

  const contenders = [
    {
      name: 'vexaro-desktop',
      command: bin,
      args: [],
      isPage: (url) => url.startsWith('vexaro-app://'),
      watch: ['card'],
    },
    {
      name: 'MiniBrowser',
      command: MINIBROWSER,
      args: [`${server.origin}/index.html`],
      isPage: (url) => url.startsWith(server.origin),
      // Without the program's bridge the page shows the sign-in card (with an error line).
      watch: ['card'],
    },
    ...(opts.baseline
      ? [
          {
            name: 'baseline',
            command: path.resolve(opts.baseline),
            args: [],
            isPage: (url) => url.startsWith('vexaro-app://'),
            watch: ['card'],
          },
        ]
      : []),
    {
      name: 'MiniBrowser 1-line',
      command: MINIBROWSER,
      args: [`file://${onePage}`],
      watch: ['colour', ONE_LINE_COLOUR],
      pageTimings: false,
    },
  ];
  const results = Object.fromEntries(contenders.map((c) => [c.name, []]));
  const scriptsSeen = Object.fromEntries(contenders.map((c) => [c.name, new Set()]));
  let maxSkew = 0;

  console.log(`cold start, ${reps} measured launches each after ${warmup} warm-up launch(es); times in ms from exec`);
  console.log(`  vexaro-desktop: ${bin}`);
  console.log(`  MiniBrowser:    ${MINIBROWSER} ${server.origin}/index.html (serving ${webDist})`);
  console.log(`  MiniBrowser 1-line: ${MINIBROWSER} file://${onePage}`);
  if (opts.baseline) console.log(`  baseline:       ${path.resolve(opts.baseline)} (another build of the program)`);
  console.log('');
  console.log('run  browser             navigationStart  domInteractive  script ran (DCL)  first screen  [script request at server]');
  try {
    for (let i = 0; i < warmup + reps; i++) {
      // Alternate which browser goes first, so drift over the run hits both alike.
      const order = i % 2 === 0 ? contenders : [...contenders].reverse();
      for (const c of order) {
        const r = await launchOnce(c, ctx);
        const measured = i >= warmup;
        if (measured) results[c.name].push(r);
        r.entryScripts?.forEach((s) => scriptsSeen[c.name].add(s));
        maxSkew = Math.max(maxSkew, Math.abs(r.clockSkew ?? 0));
        console.log(
          `${measured ? String(i - warmup + 1).padStart(3) : ' w '}  ${c.name.padEnd(18)}  ` +
            `${fmt(r.navigationStart ?? NaN).padStart(15)}  ${fmt(r.domInteractive ?? NaN).padStart(14)}  ${fmt(r.scriptRan ?? NaN).padStart(16)}` +
            `  ${fmt(r.firstScreen).padStart(12)}` +
            (r.entryRequested === undefined || Number.isNaN(r.entryRequested) ? '' : `  [${fmt(r.entryRequested)}]`),
        );
        await sleep(300);
      }
    }
  } finally {
    await server.close();
    await bus.stop();
    await display.stop();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }

  const [a, b] = contenders.map((c) => c.name);
  const oneLine = 'MiniBrowser 1-line';
  const programs = opts.baseline ? [a, 'baseline'] : [a];
  const summary = (name, key) => summarize(results[name].map((r) => r[key]));
  console.log('');
  console.log('summary (ms from exec; page load: from navigation start)');
  console.log('                                        median     min     max');
  for (const [key, label] of [
    ['navigationStart', 'navigation start'],
    ['domInteractive', 'DOM interactive'],
    ['scriptRan', 'entry script has run'],
    ['pageLoad', 'of which page load'],
  ]) {
    for (const name of [...programs, b]) {
      const s = summary(name, key);
      console.log(`  ${label.padEnd(21)} ${name.padEnd(18)} ${fmt(s.median).padStart(7)} ${fmt(s.min).padStart(7)} ${fmt(s.max).padStart(7)}`);
    }
  }
  const va = summary(a, 'scriptRan').median;
  const vb = summary(b, 'scriptRan').median;
  console.log('  first screen on display (sign-in card; the 1-line page painted)');
  for (const name of [...programs, b, oneLine]) {
    const s = summary(name, 'firstScreen');
    console.log(`  ${''.padEnd(21)} ${name.padEnd(18)} ${fmt(s.median).padStart(7)} ${fmt(s.min).padStart(7)} ${fmt(s.max).padStart(7)}`);
  }
  console.log('');
  console.log(`cold start to the entry script having run, median: ${a} ${fmt(va)} ms, ${b} ${fmt(vb)} ms`);
  console.log(`ratio ${a} / ${b}: ${fmt(va / vb, 2)}  (difference ${fmt(va - vb)} ms)`);
  const card = summary(a, 'firstScreen').median;
  const bare = summary(oneLine, 'firstScreen').median;
  console.log(`exec to the sign-in card on screen, median: ${a} ${fmt(card)} ms; ${oneLine} first paint ${fmt(bare)} ms`);
  console.log(`ratio ${a} card / ${oneLine} first paint: ${fmt(card / bare, 2)}  (difference ${fmt(card - bare)} ms)`);
  recordResults({
    launches: reps,
    scriptRan: va,
    miniBrowserScriptRan: vb,
    card,
    oneLineFirstPaint: bare,
    cardRatio: card / bare,
    scriptRatio: va / vb,
  });
  if (opts.baseline) {
    const base = summary('baseline', 'firstScreen').median;
    const after = (name) => summarize(results[name].map((r) => r.firstScreen - r.scriptRan)).median;
    console.log(`baseline card on screen ${fmt(base)} ms, ratio to ${oneLine} first paint ${fmt(base / bare, 2)}`);
    console.log(`entry script run to card on screen, median: ${a} ${fmt(after(a))} ms, baseline ${fmt(after('baseline'))} ms`);
  }

  const same = [...scriptsSeen[a]].join(',') === [...scriptsSeen[b]].join(',');
  console.log(`entry script: ${a} ${[...scriptsSeen[a]].join(', ')}; ${b} ${[...scriptsSeen[b]].join(', ')}${same ? ' (same build)' : '  WARNING: different builds of the page'}`);
  console.log(`largest page-clock skew seen against this process: ${fmt(maxSkew)} ms (beyond the 1 ms timer grain)`);
}

if (!ensureWebSocket()) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}
