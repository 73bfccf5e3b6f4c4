// Cold start, as a person sees it: the time from exec to the sign-in card on the screen
// (found by polling the screen's pixels), next to a bare WebKitGTK window's first paint of
// a one-line page (bench/bare_window.c); the memory of every process of each with that
// screen shown; and the time from exec to the main page's entry script having run, next
// to the same bare window loading the same built page.
//
//   node bench/cold_start.mjs [--reps 10] [--warmup 1] [--settle-ms 3000] [--baseline PROGRAM]
//
// Each launch gets fresh home and XDG directories, so there is no website data and no
// cache. Nothing talks to the browser while it starts: the page records its own
// timestamps (Navigation Timing, on the wall clock through performance.timeOrigin),
// and only after a settle delay are they read through WebKit's remote inspector. See
// bench/README.md for the method.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, WEB_DIST } from './paths.mjs';
import { desktopEnv, freePort, privateDirs, sleep, startDisplay, waitFor } from '../tests/e2e/harness.mjs';
import {
  compileBareWindow,
  compilePixelWatch,
  connectInspector,
  ensureWebSocket,
  fmt,
  inspectorTargets,
  memoryOfLaunch,
  requireFile,
  serveFolder,
  startSessionBus,
  stopProcess,
  summarize,
  waitForWebKitHelpers,
} from './lib.mjs';
import { recordResults } from './results.mjs';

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
    // The memory with the first screen shown and settled, before the inspector is reached.
    await sleep(ctx.settleMs);
    if (failed) throw new Error(failed);
    const memory = memoryOfLaunch(proc.pid, dirs.root);
    if (!pageTimings) return { firstScreen, rssMiB: memory.rssMiB, pssMiB: memory.pssMiB, processes: memory.processes };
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
      rssMiB: memory.rssMiB,
      pssMiB: memory.pssMiB,
      processes: memory.processes,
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

// The processes of a launch by executable, e.g. "vexaro-desktop 120, WebKitWebProcess 2x 150".
function processSummary(processes) {
  const kinds = new Map();
  for (const p of processes) {
    const k = kinds.get(p.exe) ?? { n: 0, rss: 0 };
    k.n += 1;
    k.rss += p.rssMiB;
    kinds.set(p.exe, k);
  }
  return [...kinds].map(([exe, k]) => `${exe} ${k.n > 1 ? `${k.n}x ` : ''}${fmt(k.rss, 0)}`).join(', ');
}

async function main() {
  const { values: opts } = parseArgs({
    options: {
      reps: { type: 'string', default: '10' },
      warmup: { type: 'string', default: '1' },
      'settle-ms': { type: 'string', default: '3000' },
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

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  const pixelWatch = compilePixelWatch(tmp);
  const bare = compileBareWindow(tmp);
  const display = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  const requests = [];
  const server = await serveFolder(webDist, (pathname, at) => requests.push({ pathname, at }));
  const onePage = path.join(tmp, 'one-line.html');
  fs.writeFileSync(onePage, ONE_LINE_PAGE);
  const ctx = { tmp, display: display.display, busAddress: bus.address, settleMs, requests, pixelWatch };

  const program = (name, command) => ({
    name,
    command,
    args: [],
    isPage: (url) => url.startsWith('vexaro-app://'),
    watch: ['card'],
  });
  const A = 'vexaro-desktop';
  const SAME = 'bare, same page';
  const ONE = 'bare, 1-line page';
  const contenders = [
    program(A, bin),
    {
      name: SAME,
      command: bare,
      args: [`${server.origin}/index.html`],
      isPage: (url) => url.startsWith(server.origin),
      // Without the program's bridge the page shows the sign-in card (with an error line).
      watch: ['card'],
    },
    ...(opts.baseline ? [program('baseline', path.resolve(opts.baseline))] : []),
    { name: ONE, command: bare, args: [`file://${onePage}`], watch: ['colour', ONE_LINE_COLOUR], pageTimings: false },
  ];
  const results = Object.fromEntries(contenders.map((c) => [c.name, []]));
  const scriptsSeen = Object.fromEntries(contenders.map((c) => [c.name, new Set()]));
  let maxSkew = 0;

  console.log(`cold start, ${reps} measured launches each after ${warmup} warm-up launch(es); times in ms from exec`);
  console.log(`  ${A}: ${bin}`);
  console.log(`  ${SAME}: bench/bare_window.c ${server.origin}/index.html (serving ${webDist})`);
  console.log(`  ${ONE}: bench/bare_window.c file://${onePage}`);
  if (opts.baseline) console.log(`  baseline: ${path.resolve(opts.baseline)} (another build of the program)`);
  console.log(`  memory: RSS and Pss of all the launch's processes, ${settleMs} ms after the first screen`);
  console.log('');
  console.log('run  browser             navigationStart  domInteractive  script ran (DCL)  first screen  RSS MiB  Pss MiB  [script request at server]');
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
            `  ${fmt(r.firstScreen).padStart(12)}  ${fmt(r.rssMiB, 0).padStart(7)}  ${fmt(r.pssMiB, 0).padStart(7)}` +
            (r.entryRequested === undefined || Number.isNaN(r.entryRequested) ? '' : `  [${fmt(r.entryRequested)}]`),
        );
        if (measured && i === warmup) console.log(`     processes (RSS MiB): ${processSummary(r.processes)}`);
        await sleep(300);
      }
    }
  } finally {
    await server.close();
    await bus.stop();
    await display.stop();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }

  const programs = opts.baseline ? [A, 'baseline'] : [A];
  const summary = (name, key) => summarize(results[name].map((r) => r[key]));
  const line = (label, name, key, digits = 1) => {
    const s = summary(name, key);
    console.log(`  ${label.padEnd(21)} ${name.padEnd(18)} ${fmt(s.median, digits).padStart(7)} ${fmt(s.min, digits).padStart(7)} ${fmt(s.max, digits).padStart(7)}`);
  };
  console.log('');
  console.log('summary (ms from exec; page load: from navigation start)');
  console.log('                                           median     min     max');
  for (const [key, label] of [
    ['navigationStart', 'navigation start'],
    ['domInteractive', 'DOM interactive'],
    ['scriptRan', 'entry script has run'],
    ['pageLoad', 'of which page load'],
  ]) {
    for (const name of [...programs, SAME]) line(label, name, key);
  }
  for (const name of [...programs, SAME, ONE]) line('first screen', name, 'firstScreen');
  for (const name of [...programs, SAME, ONE]) line('memory, RSS MiB', name, 'rssMiB', 0);
  for (const name of [...programs, SAME, ONE]) line('memory, Pss MiB', name, 'pssMiB', 0);

  const va = summary(A, 'scriptRan').median;
  const vb = summary(SAME, 'scriptRan').median;
  const card = summary(A, 'firstScreen').median;
  const firstPaint = summary(ONE, 'firstScreen').median;
  const rss = summary(A, 'rssMiB').median;
  const bareRss = summary(ONE, 'rssMiB').median;
  console.log('');
  console.log(`exec to the entry script having run, median: ${A} ${fmt(va)} ms, ${SAME} ${fmt(vb)} ms; ratio ${fmt(va / vb, 2)}`);
  console.log(`exec to the sign-in card on screen, median: ${A} ${fmt(card)} ms; ${ONE} first paint ${fmt(firstPaint)} ms`);
  console.log(`ratio ${A} card / ${ONE} first paint: ${fmt(card / firstPaint, 2)}  (difference ${fmt(card - firstPaint)} ms)`);
  console.log(`memory, sign-in screen, RSS of all processes, median: ${A} ${fmt(rss, 0)} MiB; ${ONE} ${fmt(bareRss, 0)} MiB; ratio ${fmt(rss / bareRss, 2)}`);
  recordResults({
    launches: reps,
    scriptRan: va,
    bareScriptRan: vb,
    scriptRatio: va / vb,
    card,
    bareSameCard: summary(SAME, 'firstScreen').median,
    oneLineFirstPaint: firstPaint,
    cardRatio: card / firstPaint,
    rssMiB: rss,
    bareRssMiB: bareRss,
    rssRatio: rss / bareRss,
    pssMiB: summary(A, 'pssMiB').median,
    barePssMiB: summary(ONE, 'pssMiB').median,
  });
  if (opts.baseline) {
    const base = summary('baseline', 'firstScreen').median;
    const after = (name) => summarize(results[name].map((r) => r.firstScreen - r.scriptRan)).median;
    console.log(`baseline card on screen ${fmt(base)} ms, ratio to ${ONE} first paint ${fmt(base / firstPaint, 2)}; memory ${fmt(summary('baseline', 'rssMiB').median, 0)} MiB, ratio ${fmt(summary('baseline', 'rssMiB').median / bareRss, 2)}`);
    console.log(`entry script run to card on screen, median: ${A} ${fmt(after(A))} ms, baseline ${fmt(after('baseline'))} ms`);
  }

  const same = [...scriptsSeen[A]].join(',') === [...scriptsSeen[SAME]].join(',');
  console.log(`entry script: ${A} ${[...scriptsSeen[A]].join(', ')}; ${SAME} ${[...scriptsSeen[SAME]].join(', ')}${same ? ' (same build)' : '  WARNING: different builds of the page'}`);
  console.log(`largest page-clock skew seen against this process: ${fmt(maxSkew)} ms (beyond the 1 ms timer grain)`);
}

if (!ensureWebSocket()) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}
