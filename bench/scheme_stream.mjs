// The preview scheme streaming a large file into a page, against a bare WebKitGTK program
// whose custom scheme answers with g_file_read's stream (bench/scheme_anchor.c).
//
//   node bench/scheme_stream.mjs [--mb 200] [--rounds 3] [--passes 3]
//
// Both load the same page, which waits a moment, then fetches the file with a streamed
// fetch (the body's reader, every chunk dropped once counted) `--passes` times after one
// untimed pass, and sends each pass's bytes and time to a loopback collector here. The
// program shows the page as its player bundle (VEXARO_PLAYER_BUNDLE), in the preview tab
// it opens for the file given at launch; the page takes the file's address from the
// preview global, the anchor's from its own scheme. Launches alternate, a new process
// each; figures are MB/s (10^6 bytes), medians over every timed pass. See bench/README.md.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO } from './paths.mjs';
import { desktopEnv, privateDirs, sleep, startDisplay, waitFor } from '../tests/e2e/harness.mjs';
import { compileBenchProgram, fmt, requireFile, startSessionBus, stopProcess, summarize, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const { values } = parseArgs({
  options: {
    mb: { type: 'string', default: '200' },
    rounds: { type: 'string', default: '3' },
    passes: { type: 'string', default: '3' },
  },
});
requireFile(BIN, BUILD_HINT);
const passes = Number(values.passes);

// The page: one untimed pass, then the timed ones, each reported as it ends.
const page = (port) => `<!doctype html><meta charset="utf-8"><title>stream</title><body>stream
<script>
const report = (query) => fetch('http://127.0.0.1:${port}/report?' + new URLSearchParams(query), { mode: 'no-cors' });
const url = window.__VEXARO_QUICKLOOK__ ? window.__VEXARO_QUICKLOOK__.fileUrl : './data';
async function pass() {
  const start = performance.now();
  const reader = (await fetch(url, { cache: 'no-store' })).body.getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes += value.byteLength;
  }
  return { bytes, ms: performance.now() - start };
}
(async () => {
  await new Promise((resolve) => setTimeout(resolve, 1500));
  try {
    for (let i = 0; i <= ${passes}; i++) {
      const r = await pass();
      await report({ pass: i, bytes: r.bytes, ms: r.ms });
    }
    await report({ done: 1 });
  } catch (e) {
    await report({ error: String(e) });
  }
})();
</script>`;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-stream-'));
const bus = await startSessionBus(tmp);
const display = await startDisplay({ windowManager: true });

// The collector: every report of the launch running now.
let reports = [];
const collector = http.createServer((req, res) => {
  const query = Object.fromEntries(new URL(req.url, 'http://127.0.0.1').searchParams);
  reports.push(query);
  res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
});
await new Promise((resolve) => collector.listen(0, '127.0.0.1', resolve));
const port = collector.address().port;

const pageDir = path.join(tmp, 'page');
fs.mkdirSync(pageDir);
fs.writeFileSync(path.join(pageDir, 'index.html'), page(port));
// A name the program previews; the page never looks inside.
const file = path.join(tmp, 'stream.splat');
{
  const out = fs.openSync(file, 'w');
  const block = crypto.randomBytes(1 << 20);
  for (let written = 0; written < Number(values.mb) * 1e6; written += block.length) fs.writeSync(out, block);
  fs.closeSync(out);
}
const size = fs.statSync(file).size;
const anchor = compileBenchProgram('scheme_anchor', tmp, { pkgs: ['gtk+-3.0', 'webkit2gtk-4.1'] });
fs.readFileSync(file); // into the page cache

const contenders = [
  { name: 'preview scheme', command: BIN, args: [file], env: { VEXARO_PLAYER_BUNDLE: pageDir } },
  { name: 'bare scheme', command: anchor, args: [path.join(pageDir, 'index.html'), file], env: {} },
];
const speeds = Object.fromEntries(contenders.map((c) => [c.name, []]));

async function launch(c) {
  const dirs = privateDirs(fs.mkdtempSync(path.join(tmp, 'run-')));
  reports = [];
  const log = [];
  const proc = spawn(c.command, c.args, {
    env: desktopEnv(display.display, dirs, { DBUS_SESSION_BUS_ADDRESS: bus.address, ...c.env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout.on('data', (d) => log.push(String(d)));
  proc.stderr.on('data', (d) => log.push(String(d)));
  try {
    await waitFor(() => {
      const error = reports.find((r) => r.error);
      if (error) throw new Error(`${c.name}: ${error.error}\n${log.join('')}`);
      if (proc.exitCode !== null) throw new Error(`${c.name} exited (${proc.exitCode})\n${log.join('')}`);
      return reports.some((r) => r.done);
    }, `${c.name} to finish its passes`, 600000);
  } finally {
    await stopProcess(proc);
    await waitForWebKitHelpers(dirs.root);
  }
  const passes = reports.filter((r) => r.pass !== undefined).map((r) => ({ pass: Number(r.pass), bytes: Number(r.bytes), ms: Number(r.ms) }));
  for (const p of passes) if (p.bytes !== size) throw new Error(`${c.name} read ${p.bytes} of ${size} bytes`);
  return passes.filter((p) => p.pass > 0).map((p) => p.bytes / 1e3 / p.ms);
}

console.log(`streamed fetch of ${(size / 1e6).toFixed(0)} MB, ${values.rounds} launches each, ${passes} timed passes a launch; MB/s`);
try {
  for (let round = 0; round < Number(values.rounds); round++) {
    const order = round % 2 === 0 ? contenders : [...contenders].reverse();
    for (const c of order) {
      const mbs = await launch(c);
      speeds[c.name].push(...mbs);
      console.log(`round ${round + 1}  ${c.name.padEnd(15)} ${mbs.map((v) => fmt(v)).join('  ')}`);
    }
  }
} finally {
  collector.close();
  await display.stop();
  await bus.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
const [program, bare] = contenders.map((c) => summarize(speeds[c.name]));
console.log('');
for (const [c, s] of [[contenders[0], program], [contenders[1], bare]])
  console.log(`${c.name.padEnd(15)} median ${fmt(s.median)} MB/s (min ${fmt(s.min)}, max ${fmt(s.max)}, ${s.n} passes)`);
console.log(`ratio preview scheme / bare scheme: ${fmt(program.median / bare.median, 2)}`);
recordResults({ mb: size / 1e6, scheme: program.median, bare: bare.median, ratio: program.median / bare.median });
