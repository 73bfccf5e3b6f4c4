// Shared pieces of the benchmarks: a private session bus, a loopback static server,
// a small client for WebKit's remote inspector, statistics and process helpers.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import './paths.mjs';
import { processTree, sleep, waitFor } from '../tests/e2e/harness.mjs';

export function requireFile(file, hint) {
  if (!fs.existsSync(file)) {
    console.error(`missing ${file}\n${hint}`);
    process.exit(2);
  }
}

// Node 20 has WebSocket only behind a flag; Node 22 and later have it built in. Returns
// true when this process was re-run with the flag (the caller then does nothing else).
export function ensureWebSocket() {
  if (typeof globalThis.WebSocket === 'function') return false;
  if (process.env.VEXARO_BENCH_REEXEC) {
    console.error('this Node has no WebSocket client (Node 20.11 or later is needed)');
    process.exit(2);
  }
  const r = spawnSync(
    process.execPath,
    ['--experimental-websocket', '--disable-warning=ExperimentalWarning', ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, VEXARO_BENCH_REEXEC: '1' } },
  );
  process.exitCode = r.status ?? 1;
  return true;
}

// A session bus of our own. Without one, GLib falls back to X11 autolaunch through
// dbus-launch, whose bus outlives the run and has been seen to block GTK start-up.
export async function startSessionBus(dir) {
  const socket = path.join(dir, 'session-bus');
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${socket}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const address = await waitFor(() => (out.includes('\n') ? out.split('\n')[0].trim() : null), 'dbus-daemon', 10000);
  return {
    address,
    async stop() {
      await stopProcess(proc);
    },
  };
}

// SIGTERM, then SIGKILL if the process is still there after `graceMs`.
export async function stopProcess(proc, graceMs = 5000) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill('SIGTERM');
  const done = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    proc.kill('SIGKILL');
    await exited;
  }
}

// Waits until no WebKit helper process (web, network, GPU) has `marker` (a launch's
// private directory) in its environment: they outlive the browser by a moment. Other
// holders, such as the accessibility bus the session bus starts on request, belong to
// the session and go with it. `programs` adds executables (full paths) to wait for.
export async function waitForWebKitHelpers(marker, { programs = [], timeoutMs = 5000 } = {}) {
  const holders = () => {
    const found = [];
    for (const pid of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        const exe = fs.readlinkSync(`/proc/${pid}/exe`);
        if (!/\/WebKit[A-Za-z]*Process$/.test(exe) && !programs.includes(exe)) continue;
        if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(marker)) found.push(Number(pid));
      } catch {}
    }
    return found;
  };
  const end = Date.now() + timeoutMs;
  for (;;) {
    const left = holders();
    if (left.length === 0) return [];
    if (Date.now() > end) return left;
    await sleep(50);
  }
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

// Serves `root` on 127.0.0.1, reading every file from disk on each request and
// forbidding caching, so each load fetches the built page as it lies on disk.
// `onRequest(pathname, at)` hears of each request, `at` on this process's wall clock.
export async function serveFolder(root, onRequest = () => {}) {
  const base = path.resolve(root);
  const server = http.createServer((req, res) => {
    const at = performance.timeOrigin + performance.now();
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    onRequest(pathname, at);
    const file = path.resolve(base, '.' + pathname);
    if (file !== base && !file.startsWith(base + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(404, { 'cache-control': 'no-store' }).end();
        return;
      }
      res.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
        'content-length': body.length,
        'cache-control': 'no-store',
      });
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The targets the remote inspector's HTTP server lists on its index page
// (WEBKIT_INSPECTOR_HTTP_SERVER=host:port in the browser's environment).
export async function inspectorTargets(base) {
  let html;
  try {
    const res = await fetch(`${base}/`, { signal: AbortSignal.timeout(2000) });
    if (!res.ok) return [];
    html = await res.text();
  } catch {
    return [];
  }
  const targets = [];
  const row = /<div class="targeturl">([^<]*)<\/div>[\s\S]*?'\/socket\/(\d+)\/(\d+)\/([A-Za-z]+)'/g;
  for (const m of html.matchAll(row)) {
    targets.push({ url: m[1].replace(/&amp;/g, '&'), socket: `/socket/${m[2]}/${m[3]}/${m[4]}` });
  }
  return targets;
}

// One connection to an inspectable page; `evaluate` runs an expression in the page's
// main world and returns its value (JSON-serialisable values only).
export async function connectInspector(base, socketPath, timeoutMs = 10000) {
  const ws = new WebSocket(base.replace(/^http/, 'ws') + socketPath);
  let targetId = null;
  let nextId = 1;
  const pending = new Map();
  ws.addEventListener('message', (event) => {
    const msg = JSON.parse(String(event.data));
    if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
      targetId = msg.params.targetInfo.targetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      const waiter = pending.get(inner.id);
      if (waiter) {
        pending.delete(inner.id);
        waiter(inner);
      }
    }
  });
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve, { once: true });
    ws.addEventListener('error', () => reject(new Error(`cannot connect to ${socketPath}`)), { once: true });
  });
  await waitFor(() => targetId, 'the inspector page target', timeoutMs);
  return {
    async evaluate(expression) {
      const id = nextId++;
      const reply = new Promise((resolve) => pending.set(id, resolve));
      ws.send(
        JSON.stringify({
          id: 100000 + id,
          method: 'Target.sendMessageToTarget',
          params: {
            targetId,
            message: JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }),
          },
        }),
      );
      let timer;
      const inner = await Promise.race([
        reply,
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error('the inspector did not answer')), timeoutMs);
        }),
      ]).finally(() => clearTimeout(timer));
      if (inner.error) throw new Error(inner.error.message);
      if (inner.result.wasThrown) throw new Error(JSON.stringify(inner.result.result));
      return inner.result.result.value;
    },
    close() {
      ws.close();
    },
  };
}

// Nearest-rank percentile of an ascending array.
export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[Math.min(rank, sorted.length) - 1];
}

export function median(sorted) {
  const n = sorted.length;
  if (n === 0) return NaN;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

export function summarize(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const sum = sorted.reduce((a, b) => a + b, 0);
  return {
    n: sorted.length,
    min: sorted[0],
    median: median(sorted),
    p99: percentile(sorted, 99),
    max: sorted[sorted.length - 1],
    mean: sum / sorted.length,
  };
}

export const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : String(v));

// Compiles one of the benchmarks' C programs (bench/NAME.c) into `dir` and returns its
// path. `pkgs` are pkg-config packages, `libs` further linker flags.
export function compileBenchProgram(name, dir, { pkgs = [], libs = [] } = {}) {
  const out = path.join(dir, name);
  const flags = pkgs.length
    ? spawnSync('pkg-config', ['--cflags', '--libs', ...pkgs], { encoding: 'utf8' }).stdout.trim().split(/\s+/).filter(Boolean)
    : [];
  const r = spawnSync('cc', ['-O2', path.join(path.dirname(new URL(import.meta.url).pathname), `${name}.c`), '-o', out, ...flags, ...libs], {
    stdio: 'inherit',
  });
  if (r.status !== 0) throw new Error(`bench/${name}.c did not compile`);
  return out;
}

// The bare WebKitGTK window the program is held against (bench/bare_window.c).
export const compileBareWindow = (dir) => compileBenchProgram('bare_window', dir, { pkgs: ['gtk+-3.0', 'webkit2gtk-4.1'] });
// The screen watcher (bench/pixel_watch.c).
export const compilePixelWatch = (dir) => compileBenchProgram('pixel_watch', dir, { libs: ['-lX11', '-lXext'] });

function statusKiB(pid, field) {
  try {
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function rollupPssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The memory of a launched program and every process it runs: the processes below `pid`
// and the WebKit helpers with `marker` (the launch's private directory) in their
// environment. Resident memory (RSS, shared pages counted in each process that maps
// them) and Pss, in MiB, with the processes by executable.
export function memoryOfLaunch(pid, marker) {
  const pids = new Map(processTree(pid).map(({ pid: p, exe }) => [p, exe]));
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p) || pids.has(Number(p))) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${p}/exe`);
      if (/\/WebKit[A-Za-z]*Process$/.test(exe) && fs.readFileSync(`/proc/${p}/environ`, 'latin1').includes(marker))
        pids.set(Number(p), path.basename(exe));
    } catch {}
  }
  const processes = [...pids].map(([p, exe]) => ({ pid: p, exe, rssMiB: statusKiB(p, 'VmRSS') / 1024, pssMiB: rollupPssKiB(p) / 1024 }));
  const total = (key) => processes.reduce((s, x) => s + x[key], 0);
  return { rssMiB: total('rssMiB'), pssMiB: total('pssMiB'), processes };
}
