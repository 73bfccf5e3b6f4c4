// Product tabs in the real program under Xvfb: how long a tab takes to open (next to
// WebKitGTK's MiniBrowser loading the same page), how long a click on a tab or Ctrl+Tab
// takes to put the new page on the screen (next to a bare WebKitGTK program switching its
// views natively), and how much memory the program and its WebKit processes hold with 1,
// 5 and 20 tabs open. Prints numbers; asserts nothing.
//
//   node bench/tabs.mjs [--reps 10] [--warmup 2] [--switches 30] [--switch-warmup 3]
//                       [--tabs 1,5,20] [--settle-ms 3000] [--measure open,switch,memory]
//
// Every page comes from a loopback HTTP server inside this process. The pages report
// their own timestamps (Navigation Timing, visibilitychange, animation frames, all on
// the wall clock through performance.timeOrigin) back to that server with
// navigator.sendBeacon, so no driver round trip falls inside a measured interval.
// See bench/README.md for the method.
import { BIN, BUILD_HINT, REPO } from './paths.mjs';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import {
  desktopEnv,
  freePort,
  privateDirs,
  screenPointInPage,
  sleep,
  startDesktop,
  startDisplay,
  waitFor,
  waitForPage,
} from '../tests/e2e/harness.mjs';
import { compileBareWindow, compileBenchProgram, connectInspector, ensureWebSocket, fmt, inspectorTargets, percentile, requireFile, startSessionBus, stopProcess, summarize, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const MINIBROWSER = process.env.VEXARO_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const AUTH_ORIGIN = 'https://auth.vexaro.test';
const LOG_PREFIX = '[vexaro-desktop] ';

// The switch measurement's two tabs, in flat colours the screen watcher tells apart.
const SWITCH_COLOURS = ['ff0000', '0000ff'];
// The strip along the top of the main page, above the tab area.
const TAB_STRIP_HEIGHT = 44;

const wallNow = () => performance.timeOrigin + performance.now();

// The line the program prints once a tab's page has loaded. It logs a URL without its
// query and fragment.
function loadedLine(url, id) {
  const u = new URL(url);
  return `${LOG_PREFIX}loaded ${u.origin}${u.pathname} in tab-${id}`;
}

// ---------------------------------------------------------------------------------------
// The loopback pages.

// Runs in every page served here. Reports, on the page's own wall clock:
//  - "load": Navigation Timing once the load event has finished;
//  - "visibility": each visibilitychange; on turning visible, also the start times of
//    the next two animation frames (rAF is suspended while a page is hidden, so the first
//    one is the first rendering update after the page was shown).
const PAGE_PROBE = `(() => {
  const wall = () => performance.timeOrigin + performance.now();
  const send = (kind, data) =>
    navigator.sendBeacon('/report', JSON.stringify({ kind, page: location.pathname, sentAt: wall(), ...data }));
  addEventListener('load', () => setTimeout(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    send('load', { timeOrigin: performance.timeOrigin, nav: nav ? nav.toJSON() : null });
  }, 0));
  document.addEventListener('visibilitychange', () => {
    const at = wall();
    const state = document.visibilityState;
    if (state !== 'visible') { send('visibility', { state, at }); return; }
    requestAnimationFrame((f1) => requestAnimationFrame((f2) =>
      send('visibility', { state, at, frame1: performance.timeOrigin + f1, frame2: performance.timeOrigin + f2 })));
  });
})();`;

function pageHtml(name, colour) {
  return (
    `<!doctype html><meta charset=utf-8><title>${name} - Vexaro</title>` +
    `<style>html,body{margin:0;height:100%;background:#${colour}}</style>` +
    `<body><script>${PAGE_PROBE}</script>`
  );
}

// One handler on as many loopback addresses as needed: 127.0.0.1, 127.0.0.2, … are
// different sites to WebKit, which the MiniBrowser rounds use to choose whether a
// navigation stays in the page's web process or needs a new one.
// GET /p/<name>?bg=<rrggbb> serves a page; POST /report takes a page's report.
async function startPageServer() {
  const requests = [];
  const reports = [];
  const listeners = new Set();
  const handler = (req, res) => {
    const at = wallNow();
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/report') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        try {
          const report = { ...JSON.parse(body), receivedAt: at };
          reports.push(report);
          for (const l of listeners) l(report);
        } catch {}
        res.writeHead(204, { 'cache-control': 'no-store' }).end();
      });
      return;
    }
    if (req.method === 'GET' && url.pathname.startsWith('/p/')) {
      requests.push({ path: url.pathname, host: req.headers.host, at });
      const colour = /^[0-9a-f]{6}$/.test(url.searchParams.get('bg') || '') ? url.searchParams.get('bg') : 'ffffff';
      const body = Buffer.from(pageHtml(url.pathname.slice(3), colour));
      res.writeHead(200, {
        'content-type': 'text/html; charset=utf-8',
        'content-length': body.length,
        'cache-control': 'no-store',
      });
      res.end(body);
      return;
    }
    res.writeHead(404, { 'cache-control': 'no-store' }).end();
  };
  const servers = [];
  const origins = [];
  // The origin on 127.0.0.<n>, listening from the first time it is asked for.
  async function origin(n) {
    if (origins[n]) return origins[n];
    const server = http.createServer(handler);
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, `127.0.0.${n}`, resolve);
    });
    servers.push(server);
    origins[n] = `http://127.0.0.${n}:${server.address().port}`;
    return origins[n];
  }
  await origin(1);
  return {
    origin,
    main: origins[1],
    requests,
    reports,
    // The first report (already in, or still to come) that `match` accepts.
    waitReport(match, what, timeoutMs = 20000) {
      const found = reports.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          listeners.delete(listener);
          reject(new Error(`timed out waiting for ${what}`));
        }, timeoutMs);
        const listener = (r) => {
          if (!match(r)) return;
          clearTimeout(timer);
          listeners.delete(listener);
          resolve(r);
        };
        listeners.add(listener);
      });
    },
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => { s.closeAllConnections(); s.close(resolve); }))),
  };
}

// Page clocks against this process's clock: a report sent at `sentAt` (page clock) cannot
// arrive before it was sent, so arrival - sending below -1 ms (the page timer's grain)
// means the page's clock runs ahead of ours by at least that much.
const clock = { pageAhead: 0 };
function noteReportClock(r) {
  clock.pageAhead = Math.max(clock.pageAhead, r.sentAt - r.receivedAt - 1);
}
function notePageReading(pageNow, sentAt, answeredAt) {
  if (pageNow < sentAt - 1) clock.pageAhead = Math.max(clock.pageAhead, sentAt - 1 - pageNow);
  if (pageNow > answeredAt + 1) clock.pageAhead = Math.max(clock.pageAhead, pageNow - answeredAt - 1);
}

// ---------------------------------------------------------------------------------------
// The program, through WebKitWebDriver as the real-window tests run it.

// Each line the program prints, with the moment this process read it. The program
// inherits WebKitWebDriver's standard output and error, which are pipes to this process;
// the harness collects what arrives on them into `desktop.log`, and each push is stamped
// here as it comes.
function stampLines(log) {
  const lines = [];
  let partial = '';
  const take = (chunk, at) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    for (const text of parts) lines.push({ text, at });
  };
  // What came before this point has no time of arrival.
  take(log.join(''), NaN);
  const push = log.push.bind(log);
  log.push = (chunk) => {
    take(chunk, wallNow());
    return push(chunk);
  };
  return {
    lines,
    waitLine(text, what, timeoutMs = 20000) {
      return waitFor(() => lines.find((l) => l.text === text), what, timeoutMs);
    },
  };
}

// Runs in the main page: the wall-clock time just before and just after a command.
const TIMED_INVOKE = `
  const [command, commandArgs] = args;
  const wall = () => performance.timeOrigin + performance.now();
  const before = wall();
  const reply = await window.__VEXARO_IPC__.invoke(command, commandArgs);
  const after = wall();
  return { before, after, reply: reply === undefined ? null : reply };
`;

async function launchProgram({ display, root, busAddress }) {
  const dirs = privateDirs(root);
  const desktop = await startDesktop({ display, dirs, env: { DBUS_SESSION_BUS_ADDRESS: busAddress } });
  const out = stampLines(desktop.log);
  const driver = desktop.driver;
  await waitForPage(driver);
  return { desktop, driver, out, dirs };
}

async function timedInvoke(driver, command, commandArgs = {}) {
  const sentAt = wallNow();
  const r = await driver.executeAsync(TIMED_INVOKE, [command, commandArgs]);
  const answeredAt = wallNow();
  if (r.err !== undefined) throw new Error(`${command} failed in the page: ${r.err}`);
  notePageReading(r.ok.before, sentAt, answeredAt);
  notePageReading(r.ok.after, sentAt, answeredAt);
  return r.ok;
}

async function invoke(driver, command, commandArgs = {}) {
  const r = await driver.invoke(command, commandArgs);
  if (r.err !== undefined) throw new Error(`${command}: ${r.err}`);
  return r.ok;
}

// ---------------------------------------------------------------------------------------
// Processes and memory.

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'latin1');
  } catch {
    return null;
  }
}

function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

// Processes running `exe` whose environment contains `marker` (a run's private directory).
function findProcesses(exe, marker) {
  const out = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || exeOf(pid) !== exe) continue;
    if ((readProc(pid, 'environ') || '').includes(marker)) out.push(Number(pid));
  }
  return out;
}

// `root` and every process below it.
function descendants(root) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const stat = readProc(pid, 'stat');
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(pid));
  }
  const all = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) || []));
  }
  return all;
}

function memoryOfTree(root) {
  const procs = [];
  for (const pid of descendants(root)) {
    const rollup = readProc(pid, 'smaps_rollup');
    if (!rollup) continue;
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const exe = exeOf(pid);
    const name = exe ? path.basename(exe) : (readProc(pid, 'comm') || '?').trim();
    procs.push({ pid, name, rss: kb('Rss'), pss: kb('Pss') });
  }
  return procs;
}

// ---------------------------------------------------------------------------------------
// 1. Tab open, next to MiniBrowser.

// The WebKitWebProcess processes at or below `root`.
function webProcesses(root) {
  return new Set(descendants(root).filter((pid) => path.basename(exeOf(pid) || '') === 'WebKitWebProcess'));
}

const pad3 = (n) => String(n).padStart(3, '0');

async function measureOpen(ctx, { reps, warmup }) {
  const { program, pages, minibrowser } = ctx;
  // Round i of the spare-process series navigates to 127.0.0.<NEW_SITE_BASE + i>; the
  // swap made before the rounds goes to the address after the last round's.
  const NEW_SITE_BASE = 3;
  for (let i = 0; i <= warmup + reps; i++) await pages.origin(NEW_SITE_BASE + i);

  async function programOnce(i) {
    const productType = `open-${pad3(i)}`;
    const url = ctx.productUrl.get(productType);
    const pagePath = new URL(url).pathname;
    const before = webProcesses(program.pid);
    const call = await timedInvoke(program.driver, 'open_product_tab', { productType });
    const id = call.reply;
    const line = await program.out.waitLine(loadedLine(url, id), `tab ${id} to load`);
    const load = await pages.waitReport((r) => r.kind === 'load' && r.page === pagePath, `${pagePath} to report its load`);
    noteReportClock(load);
    const fresh = [...webProcesses(program.pid)].filter((pid) => !before.has(pid)).length;
    const request = pages.requests.find((r) => r.path === pagePath);
    // Close it again, so that each round starts from the same state: no tab open.
    await invoke(program.driver, 'close_tab', { id });
    await waitFor(async () => (await invoke(program.driver, 'tab_state')).tabs.length === 0, 'the tab to close');
    return {
      request: request ? request.at - call.before : NaN,
      reply: call.after - call.before,
      loadEvent: load.timeOrigin + load.nav.loadEventEnd - call.before,
      loadedLine: line.at - call.before,
      fresh,
    };
  }

  // MiniBrowser shows one page at a time; a round navigates it from the page it shows to
  // a new one. WebKit gives a page on another site another web process, and after its
  // first such swap it keeps one spare process started ahead of need, which the next
  // swap takes. Hence three series:
  //  - process start: a MiniBrowser started for the round (not timed), which has made no
  //    swap and so holds no spare, goes to another site: WebKit starts a web process, as
  //    it does for each tab the program opens;
  //  - spare process: the long-running MiniBrowser goes to a site it has not been to;
  //  - same process: the long-running MiniBrowser goes to a new page of the site it shows.
  async function navigate(mb, to) {
    const from = mb.current;
    const pagePath = new URL(to).pathname;
    const target = await waitFor(
      async () => (await inspectorTargets(mb.inspector)).find((t) => t.url === from),
      `MiniBrowser's page ${from} in the remote inspector`,
    );
    const conn = await connectInspector(mb.inspector, target.socket);
    const before = webProcesses(mb.proc.pid);
    let start;
    try {
      const sentAt = wallNow();
      start = JSON.parse(
        await conn.evaluate(
          `JSON.stringify((() => { const t = performance.timeOrigin + performance.now(); location.assign(${JSON.stringify(to)}); return t; })())`,
        ),
      );
      notePageReading(start, sentAt, wallNow());
    } finally {
      conn.close();
    }
    const load = await pages.waitReport((r) => r.kind === 'load' && r.page === pagePath, `${pagePath} to report its load`);
    noteReportClock(load);
    const fresh = [...webProcesses(mb.proc.pid)].filter((pid) => !before.has(pid)).length;
    mb.current = to;
    const request = pages.requests.find((r) => r.path === pagePath);
    return {
      request: request ? request.at - start : NaN,
      loadEvent: load.timeOrigin + load.nav.loadEventEnd - start,
      fresh,
    };
  }

  async function miniStartingProcess(i) {
    const mb = await startMiniBrowser(ctx, `${await pages.origin(2)}/p/mini-launch-from-${pad3(i)}?bg=808080`);
    try {
      await sleep(1000);
      return await navigate(mb, `${pages.main}/p/mini-launch-${pad3(i)}?bg=808080`);
    } finally {
      await stopMiniBrowser(mb);
    }
  }

  const contenders = [
    { key: 'vexaro', name: 'vexaro-desktop', run: programOnce },
    { key: 'miniLaunch', name: 'MiniBrowser, process start', run: miniStartingProcess },
    {
      key: 'miniSpare',
      name: 'MiniBrowser, spare process',
      run: async (i) => navigate(minibrowser, `${await pages.origin(NEW_SITE_BASE + i)}/p/mini-spare-${pad3(i)}?bg=808080`),
    },
    {
      key: 'miniSame',
      name: 'MiniBrowser, same process',
      run: (i) => navigate(minibrowser, `${new URL(minibrowser.current).origin}/p/mini-same-${pad3(i)}?bg=808080`),
    },
  ];
  const rows = Object.fromEntries(contenders.map((c) => [c.key, []]));
  // One swap before the rounds, so that the spare process is there from the first round.
  await navigate(minibrowser, `${await pages.origin(NEW_SITE_BASE + warmup + reps)}/p/mini-first-swap?bg=808080`);

  console.log('');
  console.log(`TAB OPEN: ${reps} measured rounds after ${warmup} warm-up round(s); ms from the request`);
  console.log('  vexaro-desktop: the main page calls open_product_tab for a product page on 127.0.0.1; the tab is closed after each round');
  console.log('  MiniBrowser:    location.assign() in the page it shows, to a new page that lands in');
  console.log('                  - process start: a web process WebKit starts for it (a MiniBrowser of the round\'s own, on another site)');
  console.log('                  - spare process: the spare web process WebKit keeps ready (another site, the long-running MiniBrowser)');
  console.log('                  - same process:  the web process of the page shown (same site)');
  console.log('  new web processes: WebKitWebProcess processes that appeared under the browser during the round');
  console.log('');
  console.log('round  browser                      [request]   reply  load event  "loaded" line  new web processes');
  for (let i = 0; i < warmup + reps; i++) {
    // Rotate the order, so that drift over the run falls on every browser alike.
    const order = contenders.map((_, k) => contenders[(k + i) % contenders.length]);
    for (const c of order) {
      const r = await c.run(i);
      const measured = i >= warmup;
      if (measured) rows[c.key].push(r);
      console.log(
        `${measured ? String(i - warmup + 1).padStart(5) : '    w'}  ${c.name.padEnd(26)}` +
          `  [${fmt(r.request).padStart(7)}]  ${(r.reply === undefined ? '' : fmt(r.reply)).padStart(6)}` +
          `  ${fmt(r.loadEvent).padStart(10)}  ${(r.loadedLine === undefined ? '' : fmt(r.loadedLine)).padStart(13)}` +
          `  ${String(r.fresh).padStart(17)}`,
      );
      await sleep(300);
    }
  }

  const st = (key, field) => summarize(rows[key].map((r) => r[field]));
  console.log('');
  console.log('tab open summary (ms)                                                 median     min     max');
  const line = (label, x) =>
    console.log(`  ${label.padEnd(67)} ${fmt(x.median).padStart(7)} ${fmt(x.min).padStart(7)} ${fmt(x.max).padStart(7)}`);
  line('vexaro-desktop              call -> request at server', st('vexaro', 'request'));
  line('vexaro-desktop              call -> open_product_tab replied', st('vexaro', 'reply'));
  line('vexaro-desktop              call -> page load event end', st('vexaro', 'loadEvent'));
  line('vexaro-desktop              call -> "loaded" line', st('vexaro', 'loadedLine'));
  for (const c of contenders.slice(1)) {
    line(`${c.name.padEnd(27)} navigation -> request at server`, st(c.key, 'request'));
    line(`${c.name.padEnd(27)} navigation -> page load event end`, st(c.key, 'loadEvent'));
  }
  const vLine = st('vexaro', 'loadedLine').median;
  const vLoad = st('vexaro', 'loadEvent').median;
  recordResults({
    open: {
      rounds: reps,
      loadEvent: vLoad,
      loadedLine: vLine,
      miniBrowser: Object.fromEntries(contenders.slice(1).map((c) => [c.key, st(c.key, 'loadEvent').median])),
    },
  });
  console.log('');
  console.log(`tab open, median: vexaro-desktop ${fmt(vLine)} ms to the "loaded" line, ${fmt(vLoad)} ms to the page's load event`);
  console.log('ratio vexaro-desktop / MiniBrowser, medians     "loaded" line / load event   load event / load event');
  for (const c of contenders.slice(1)) {
    const m = st(c.key, 'loadEvent').median;
    console.log(
      `  against ${c.name.padEnd(27)} (${fmt(m).padStart(5)} ms)  ${fmt(vLine / m, 2).padStart(7)} (${fmt(vLine - m, 1).padStart(6)} ms)` +
        `      ${fmt(vLoad / m, 2).padStart(7)} (${fmt(vLoad - m, 1).padStart(6)} ms)`,
    );
  }
}

// ---------------------------------------------------------------------------------------
// 2. Tab switch, in pixels, next to a bare WebKitGTK program switching its views natively.

const SWITCH_TIMEOUT_MS = 3000;
// What the watcher looks at: the tab area without a margin of this many pixels.
const WATCH_INSET = 40;

// Compiles bench/<name>.c into this run's directory.
// A helper process spoken to in lines: `send` writes one, `take` waits for the first line
// that `match` accepts and takes it out.
function lineProcess(file, args, env) {
  const proc = spawn('taskset', ['-c', '2-7', file, ...args], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const errors = [];
  let partial = '';
  proc.stdout.on('data', (d) => {
    const parts = (partial + d).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  proc.stderr.on('data', (d) => errors.push(String(d)));
  return {
    proc,
    send(line) {
      proc.stdin.write(`${line}\n`);
    },
    async take(match, what, timeoutMs = 20000) {
      try {
        return await waitFor(() => {
          const i = lines.findIndex(match);
          return i < 0 ? null : lines.splice(i, 1)[0];
        }, what, timeoutMs);
      } catch (e) {
        e.message += `\n--- ${path.basename(file)} said ---\n${errors.join('')}`;
        throw e;
      }
    },
    async stop() {
      proc.stdin.end();
      await stopProcess(proc);
    },
  };
}

// The rectangle without `inset` pixels at each edge.
const inset = (r, by) => ({ x: r.x + by, y: r.y + by, width: r.width - 2 * by, height: r.height - 2 * by });

// The program's window, its tab area (the page's viewport below the strip) and the centre
// of each tab in the strip, on the screen.
async function programPlaces(ctx, tabs) {
  const { driver } = ctx.program;
  const points = [];
  for (const tab of tabs) points.push(await screenPointInPage(driver, ctx.display, `[data-tab-id="${tab.id}"] .tab-main`));
  const env = { ...process.env, DISPLAY: ctx.display };
  const info = execFileSync('xwininfo', ['-id', points[0].wid], { env }).toString();
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const win = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  const viewport = await ctx.program.driver.execute('return { width: innerWidth, height: innerHeight };', []);
  const left = win.x + win.width - viewport.width;
  const top = win.y + win.height - viewport.height;
  return {
    window: win,
    area: { x: left, y: top + TAB_STRIP_HEIGHT, width: viewport.width, height: viewport.height - TAB_STRIP_HEIGHT },
    points: points.map(({ x, y }) => ({ x, y })),
  };
}

// The bare program's views and the centres of its buttons, on the screen.
async function barePlaces(bare, count) {
  bare.send('where');
  const points = [];
  for (let k = 0; k < count; k++) {
    const [x, y] = (await bare.take((l) => l.startsWith(`button ${k} `), 'the bare program\'s buttons')).split(' ').slice(2).map(Number);
    points.push({ x, y });
  }
  const [x, y, width, height] = (await bare.take((l) => l.startsWith('view '), 'the bare program\'s views')).split(' ').slice(1).map(Number);
  return { area: { x, y, width, height }, points };
}

// One switch from the page shown to the other one, timed by the watcher from the input to
// the new colour on the screen.
async function timedSwitch(ctx, side, input) {
  const to = 1 - side.shown;
  if (input === 'click') {
    const { x, y } = side.points[to];
    side.watch.send(`move ${x} ${y}`);
    await side.watch.take((l) => l === 'ok', 'the pointer to move');
  }
  // Whatever the pointer or the last switch set going (hover effects) settles first.
  await sleep(300);
  const r = inset(side.area, WATCH_INSET);
  const how = input === 'click' ? `click ${side.points[to].x} ${side.points[to].y}` : `key ${to > side.shown ? 'ctrl+Tab' : 'ctrl+shift+Tab'}`;
  side.watch.send(
    `switch ${r.x} ${r.y} ${r.width} ${r.height} ${SWITCH_COLOURS[side.shown]} ${SWITCH_COLOURS[to]} ${SWITCH_TIMEOUT_MS} ${how}`,
  );
  const answer = await side.watch.take(() => true, 'the screen watcher', SWITCH_TIMEOUT_MS + 5000);
  const [kind, ...rest] = answer.split(' ');
  if (kind === 'notfrom') throw new Error(`${side.name}: the screen showed #${rest[0]}, not the page it should show (#${SWITCH_COLOURS[side.shown]})`);
  if (kind !== 'shown' && kind !== 'timeout') throw new Error(`${side.name}: the screen watcher said: ${answer}`);
  side.shown = to;
  const inputAt = Number(rest[0]);
  const page = side.pages[to];
  const visible = await ctx.pages
    .waitReport((rep) => rep.kind === 'visibility' && rep.page === page && rep.state === 'visible' && rep.at >= inputAt - 1, `${page} to become visible`, 3000)
    .catch(() => null);
  if (visible) noteReportClock(visible);
  if (kind === 'timeout') {
    return { pixels: NaN, visible: visible ? visible.at - inputAt : NaN, frame1: visible ? visible.frame1 - inputAt : NaN, polls: Number(rest[1]), other: Number(rest[3]), otherColour: '?' };
  }
  return {
    pixels: Number(rest[1]) - inputAt,
    visible: visible ? visible.at - inputAt : NaN,
    frame1: visible ? visible.frame1 - inputAt : NaN,
    polls: Number(rest[2]),
    other: Number(rest[4]),
    otherColour: rest[5],
  };
}

async function measureSwitch(ctx, { switches, warmup }) {
  const { program, pages } = ctx;
  const watcher = compileBenchProgram('switch_watch', ctx.tmp, { libs: ['-lX11', '-lXext', '-lXtst'] });
  const bareBin = compileBareWindow(ctx.tmp);

  // The program: one tab per colour, all loaded.
  const tabs = [];
  for (const k of SWITCH_COLOURS.keys()) {
    const productType = `switch-${k + 1}`;
    const url = ctx.productUrl.get(productType);
    const id = await invoke(program.driver, 'open_product_tab', { productType });
    await program.out.waitLine(loadedLine(url, id), `tab ${id} to load`);
    await pages.waitReport((r) => r.kind === 'load' && r.page === new URL(url).pathname, `${url} to report its load`);
    tabs.push({ id, page: new URL(url).pathname });
  }
  // The first tab shown, as the bare program shows its first view.
  await invoke(program.driver, 'activate_tab', { id: tabs[0].id });
  const placed = await programPlaces(ctx, tabs);

  // The bare program, on the other display, with views of the same size as the tab area.
  const barePages = SWITCH_COLOURS.map((bg, k) => `${pages.main}/p/bare-${k + 1}?bg=${bg}`);
  const bareDirs = privateDirs(fs.mkdtempSync(path.join(ctx.tmp, 'bare-')));
  const bare = lineProcess(
    bareBin,
    ['--size', `${placed.window.width}x${placed.window.height}`, '--title', 'bare', ...barePages],
    desktopEnv(ctx.miniDisplay, bareDirs, { DBUS_SESSION_BUS_ADDRESS: ctx.busAddress }),
  );
  const sides = [];
  try {
    for (const k of SWITCH_COLOURS.keys()) await bare.take((l) => l.startsWith(`loaded ${k} `), `the bare program's view ${k} to load`);
    await sleep(500);
    const bareAt = await barePlaces(bare, SWITCH_COLOURS.length);
    const programSide = {
      name: 'vexaro-desktop',
      ...placed,
      shown: 0,
      watch: lineProcess(watcher, [], { ...process.env, DISPLAY: ctx.display }),
      pages: tabs.map((t) => t.page),
    };
    const bareSide = {
      name: 'bare WebKitGTK',
      ...bareAt,
      shown: 0,
      watch: lineProcess(watcher, [], { ...process.env, DISPLAY: ctx.miniDisplay }),
      pages: barePages.map((u) => new URL(u).pathname),
    };
    sides.push(programSide, bareSide);
    const contenders = [
      { key: 'programClick', name: 'vexaro-desktop, click on the tab', side: programSide, input: 'click' },
      { key: 'programKey', name: 'vexaro-desktop, Ctrl+Tab', side: programSide, input: 'key' },
      { key: 'bareClick', name: 'bare WebKitGTK, click on its button', side: bareSide, input: 'click' },
      { key: 'bareKey', name: 'bare WebKitGTK, Ctrl+Tab', side: bareSide, input: 'key' },
    ];
    const area = (a) => `${a.width}x${a.height}`;
    console.log('');
    console.log(
      `TAB SWITCH: ${switches} measured rounds after ${warmup} warm-up round(s); each round one switch of each kind, ` +
        'in an order that rotates; ms from the input (XTest, as xdotool sends it) to the new page on the screen',
    );
    console.log(
      `  vexaro-desktop: two loaded tabs; a left click on the other tab in the strip, or Ctrl+Tab / Ctrl+Shift+Tab; tab area ${area(placed.area)}`,
    );
    console.log(
      `  bare WebKitGTK: bench/bare_window.c, the same pages in two views of a GtkStack shown by native buttons (click) ` +
        `or Ctrl+Tab / Ctrl+Shift+Tab; view area ${area(bareAt.area)}`,
    );
    console.log(
      `  pixels: the first read of the screen (every ${WATCH_INSET} px inset rectangle of the area, every 8th row) that showed only the new colour; ` +
        'visible, frame 1: the page\'s visibilitychange and its next animation frame; ' +
        '"neither": reads that showed a pixel of neither page, with the first such colour',
    );
    console.log('');
    console.log('round  switch                                 pixels  visible  frame 1  reads  neither');
    const rows = Object.fromEntries(contenders.map((c) => [c.key, []]));
    for (let i = 0; i < warmup + switches; i++) {
      const order = contenders.map((_, k) => contenders[(k + i) % contenders.length]);
      for (const c of order) {
        const r = await timedSwitch(ctx, c.side, c.input);
        const measured = i >= warmup;
        if (measured) rows[c.key].push(r);
        console.log(
          `${measured ? String(i - warmup + 1).padStart(5) : '    w'}  ${c.name.padEnd(37)}  ${fmt(r.pixels).padStart(6)}` +
            `  ${fmt(r.visible).padStart(7)}  ${fmt(r.frame1).padStart(7)}  ${String(r.polls).padStart(5)}` +
            `  ${r.other ? `${r.other} (#${r.otherColour})` : '0'}`,
        );
      }
    }

    const sortedOf = (key, field) => rows[key].map((r) => r[field]).filter(Number.isFinite).sort((a, b) => a - b);
    const stats = (key, field) => {
      const sorted = sortedOf(key, field);
      return { ...summarize(sorted), p90: percentile(sorted, 90) };
    };
    console.log('');
    console.log('tab switch summary (ms from the input)                      median     p90     min     max   reads with neither page');
    for (const c of contenders) {
      for (const [field, label] of [['pixels', 'pixels'], ['visible', 'visible'], ['frame1', 'frame 1']]) {
        const st = stats(c.key, field);
        const neither = field === 'pixels' ? `${rows[c.key].filter((r) => r.other).length} of ${rows[c.key].length} switches` : '';
        console.log(
          `  ${`${c.name}, ${label}`.padEnd(56)} ${fmt(st.median).padStart(7)} ${fmt(st.p90).padStart(7)}` +
            ` ${fmt(st.min).padStart(7)} ${fmt(st.max).padStart(7)}   ${neither}`,
        );
      }
    }
    const median = (key) => stats(key, 'pixels').median;
    const timeouts = (key) => rows[key].filter((r) => !Number.isFinite(r.pixels)).length;
    const neither = (key) => rows[key].filter((r) => r.other).length;
    const clickRatio = median('programClick') / median('bareClick');
    const keyRatio = median('programKey') / median('bareKey');
    console.log('');
    console.log(
      `ratio vexaro-desktop / bare WebKitGTK, medians: click ${fmt(clickRatio, 2)} (${fmt(median('programClick'))} / ${fmt(median('bareClick'))} ms), ` +
        `Ctrl+Tab ${fmt(keyRatio, 2)} (${fmt(median('programKey'))} / ${fmt(median('bareKey'))} ms)`,
    );
    console.log(
      `switches with a read of neither page: vexaro-desktop ${neither('programClick') + neither('programKey')}, ` +
        `bare WebKitGTK ${neither('bareClick') + neither('bareKey')} (of ${2 * switches} each, warm-up rounds left out); ` +
        `never shown within ${SWITCH_TIMEOUT_MS} ms: ${contenders.map((c) => timeouts(c.key)).join(', ')}`,
    );
    recordResults({
      switch: {
        switches,
        clickRatio,
        keyRatio,
        ...Object.fromEntries(contenders.map((c) => [c.key, { median: median(c.key), p90: stats(c.key, 'pixels').p90, visible: stats(c.key, 'visible').median }])),
        programNeither: neither('programClick') + neither('programKey'),
        bareNeither: neither('bareClick') + neither('bareKey'),
        timeouts: contenders.reduce((n, c) => n + timeouts(c.key), 0),
      },
    });
  } finally {
    for (const side of sides) await side.watch.stop();
    await bare.stop();
  }
}

// ---------------------------------------------------------------------------------------
// 3. Memory with 1, 5 and 20 tabs.

async function measureMemory(ctx, { counts, settleMs }) {
  const { program, pages } = ctx;
  const root = program.pid;

  const snapshot = async () => {
    // Three readings half a second apart; the middle one by total Pss.
    const readings = [];
    for (let k = 0; k < 3; k++) {
      if (k) await sleep(500);
      readings.push(memoryOfTree(root));
    }
    readings.sort((a, b) => a.reduce((s, p) => s + p.pss, 0) - b.reduce((s, p) => s + p.pss, 0));
    return readings[1];
  };

  const results = [];
  await sleep(settleMs);
  results.push({ tabs: 0, procs: await snapshot() });
  let open = 0;
  for (const target of counts) {
    while (open < target) {
      open++;
      const productType = `mem-${String(open).padStart(3, '0')}`;
      const url = ctx.productUrl.get(productType);
      const id = await invoke(program.driver, 'open_product_tab', { productType });
      await program.out.waitLine(loadedLine(url, id), `tab ${id} to load`, 60000);
      await pages.waitReport((r) => r.kind === 'load' && r.page === new URL(url).pathname, `${url} to report its load`, 60000);
    }
    const state = await invoke(program.driver, 'tab_state');
    if (state.tabs.length !== target || state.tabs.some((t) => t.loading || t.asleep))
      throw new Error(`expected ${target} loaded tabs, the program reports ${JSON.stringify(state.tabs)}`);
    await sleep(settleMs);
    results.push({ tabs: target, procs: await snapshot() });
  }

  const kinds = ['vexaro-desktop', 'WebKitWebProcess', 'WebKitNetworkProcess', 'WebKitGPUProcess'];
  const kindOf = (p) => (p.pid === root ? 'vexaro-desktop' : kinds.includes(p.name) ? p.name : 'other');
  const mib = (kb) => fmt(kb / 1024);
  const otherNames = (procs) => [...new Set(procs.filter((p) => kindOf(p) === 'other').map((p) => p.name))].join(', ');
  console.log('');
  console.log(`MEMORY: vexaro-desktop (pid ${root}) and every process below it, ${fmt(settleMs / 1000)} s after the last tab loaded;`);
  console.log('Pss and Rss from /proc/<pid>/smaps_rollup, MiB');
  console.log('(Pss shares shared pages out among the processes, so its sum counts each page once)');
  console.log('');
  console.log('tabs  processes   Pss total   Rss total   | Pss by kind: program, web processes (count), network, GPU, other');
  for (const { tabs, procs } of results) {
    const by = Object.fromEntries([...kinds, 'other'].map((k) => [k, { n: 0, pss: 0, rss: 0 }]));
    for (const p of procs) {
      const b = by[kindOf(p)];
      b.n++;
      b.pss += p.pss;
      b.rss += p.rss;
    }
    const pss = procs.reduce((s, p) => s + p.pss, 0);
    const rss = procs.reduce((s, p) => s + p.rss, 0);
    const part = (k) => (by[k].n ? mib(by[k].pss) : '-');
    console.log(
      `${String(tabs).padStart(4)}  ${String(procs.length).padStart(9)}  ${mib(pss).padStart(10)}  ${mib(rss).padStart(10)}   | ` +
        `${part('vexaro-desktop')}, ${part('WebKitWebProcess')} (${by.WebKitWebProcess.n}), ${part('WebKitNetworkProcess')}, ` +
        `${part('WebKitGPUProcess')}, ${part('other')}${by.other.n ? ` (${otherNames(procs)})` : ''}`,
    );
  }
  const base = results[0].procs.reduce((s, p) => s + p.pss, 0);
  recordResults({
    memory: results.map(({ tabs, procs }) => ({ tabs, pssMiB: procs.reduce((s, p) => s + p.pss, 0) / 1024 })),
  });
  console.log('');
  for (const { tabs, procs } of results.slice(1)) {
    const pss = procs.reduce((s, p) => s + p.pss, 0);
    console.log(
      `  ${String(tabs).padStart(2)} tab(s): ${mib(pss)} MiB Pss in all, ` +
        `${mib((pss - base) / tabs)} MiB per tab above the ${mib(base)} MiB with none open`,
    );
  }
}

// ---------------------------------------------------------------------------------------

async function startMiniBrowser(ctx, startUrl) {
  const dirs = privateDirs(fs.mkdtempSync(path.join(ctx.tmp, 'minibrowser-')));
  const port = await freePort();
  const proc = spawn(MINIBROWSER, [startUrl], {
    env: desktopEnv(ctx.miniDisplay, dirs, {
      DBUS_SESSION_BUS_ADDRESS: ctx.busAddress,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = [];
  proc.stdout.on('data', (d) => log.push(String(d)));
  proc.stderr.on('data', (d) => log.push(String(d)));
  try {
    await ctx.pages.waitReport((r) => r.kind === 'load' && r.page === new URL(startUrl).pathname, 'MiniBrowser to load its first page');
  } catch (e) {
    await stopProcess(proc);
    e.message += `\n--- MiniBrowser output ---\n${log.join('')}`;
    throw e;
  }
  return { proc, log, dirs, inspector: `http://127.0.0.1:${port}`, current: startUrl };
}

async function stopMiniBrowser(mb) {
  await stopProcess(mb.proc);
  const left = await waitForWebKitHelpers(mb.dirs.root);
  if (left.length) console.log(`     (MiniBrowser's helper processes ${left.join(', ')} still running)`);
}

async function main() {
  const { values: opts } = parseArgs({
    options: {
      reps: { type: 'string', default: '10' },
      warmup: { type: 'string', default: '2' },
      switches: { type: 'string', default: '30' },
      'switch-warmup': { type: 'string', default: '3' },
      tabs: { type: 'string', default: '1,5,20' },
      'settle-ms': { type: 'string', default: '3000' },
      measure: { type: 'string', default: 'open,switch,memory' },
    },
  });
  const reps = Number(opts.reps);
  const warmup = Number(opts.warmup);
  const counts = opts.tabs.split(',').map(Number).sort((a, b) => a - b);
  const measure = new Set(opts.measure.split(','));
  requireFile(BIN, BUILD_HINT);
  requireFile(MINIBROWSER, 'MiniBrowser comes with libwebkit2gtk-4.1-0 (or set VEXARO_MINIBROWSER)');

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  // The program and MiniBrowser each get a display of their own, so neither window
  // covers, or takes focus from, the other.
  const display = await startDisplay({ windowManager: true });
  const miniDisplay = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  const pages = await startPageServer();
  const hostA = pages.main;

  // Every page a tab opens is a product of its own (the registry routes by origin and
  // path), at a fixed-width path so that no page's URL begins with another's.
  const productUrl = new Map();
  for (let i = 0; i < reps + warmup; i++) productUrl.set(`open-${pad3(i)}`, `${hostA}/p/open-${pad3(i)}?bg=808080`);
  for (const [k, bg] of SWITCH_COLOURS.entries()) {
    productUrl.set(`switch-${k + 1}`, `${hostA}/p/switch-${k + 1}?bg=${bg}`);
  }
  for (let i = 1; i <= counts[counts.length - 1]; i++) {
    productUrl.set(`mem-${pad3(i)}`, `${hostA}/p/mem-${pad3(i)}?bg=808080`);
  }
  const products = [...productUrl].map(([productType, origin]) => ({
    productType,
    label: productType,
    origin,
    mode: 'tab',
  }));

  const ctx = {
    tmp,
    display: display.display,
    miniDisplay: miniDisplay.display,
    busAddress: bus.address,
    pages,
    productUrl,
  };
  const programs = [fs.realpathSync(BIN), fs.realpathSync(MINIBROWSER)];

  const start = async (name) => {
    const program = await launchProgram({ display: display.display, root: path.join(tmp, name), busAddress: bus.address });
    // The page pushes its own product registry at start; ours goes after it.
    await waitFor(
      () => program.out.lines.some((l) => l.text.startsWith(`${LOG_PREFIX}shell registered `)),
      'the page to push its registry',
    );
    const applied = await program.driver.invoke('set_product_registry', { products, authOrigin: AUTH_ORIGIN });
    if (applied.err !== undefined) throw new Error(`set_product_registry: ${applied.err}`);
    const found = findProcesses(fs.realpathSync(BIN), program.dirs.root);
    if (found.length !== 1) throw new Error(`expected one ${BIN} process of this run, found ${found.length}`);
    program.pid = found[0];
    return program;
  };

  console.log(`product tabs of ${BIN}`);
  console.log(`loopback pages at ${hostA} (and other 127.0.0.x addresses for MiniBrowser); MiniBrowser: ${MINIBROWSER}`);
  try {
    if (measure.has('open') || measure.has('switch')) {
      ctx.program = await start('first');
      try {
        if (measure.has('open')) {
          ctx.minibrowser = await startMiniBrowser(ctx, `${await pages.origin(2)}/p/mini-start?bg=808080`);
          try {
            await measureOpen(ctx, { reps, warmup });
          } finally {
            await stopMiniBrowser(ctx.minibrowser);
          }
        }
        if (measure.has('switch')) {
          await measureSwitch(ctx, { switches: Number(opts.switches), warmup: Number(opts['switch-warmup']) });
        }
      } finally {
        await ctx.program.desktop.stop();
      }
    }
    if (measure.has('memory')) {
      // A program of its own, so nothing of the rounds above stays in its memory.
      ctx.program = await start('memory');
      try {
        await measureMemory(ctx, { counts, settleMs: Number(opts['settle-ms']) });
      } finally {
        await ctx.program.desktop.stop();
      }
    }
  } finally {
    const left = await waitForWebKitHelpers(tmp, { programs });
    if (left.length) console.error(`processes ${left.join(', ')} of this run are still running`);
    await pages.close();
    await bus.stop();
    await miniDisplay.stop();
    await display.stop();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
  console.log('');
  console.log(
    clock.pageAhead > 0
      ? `clock check: a page's clock ran up to ${fmt(clock.pageAhead)} ms ahead of this process's (beyond the 1 ms timer grain)`
      : "clock check: every page reading fell within this process's clock bounds (to the 1 ms timer grain)",
  );
}

if (!ensureWebSocket()) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}
