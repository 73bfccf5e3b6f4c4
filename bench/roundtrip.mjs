// Command round trip from the main page, while the sign-in screen shows (with its
// background scene, animated where the renderer is fast enough): median and p99 of N synchronous calls
// (plugin:app|version, answered on the main thread) and N asynchronous calls
// (microsoft_store_update, run on the task runtime), each timed inside the page with
// performance.now() around `await window.__VEXARO_IPC__.invoke(...)`. The whole series
// runs in one WebDriver execute-async call, so WebDriver is not inside any sample.
//
//   node bench/roundtrip.mjs [--calls 1000] [--warmup 50]
import { BIN, BUILD_HINT } from './paths.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { privateDirs, sleep, startDesktop, startDisplay, waitFor, waitForPage } from '../tests/e2e/harness.mjs';
import { fmt, requireFile, startSessionBus, summarize, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const SERIES = [
  { label: 'sync   plugin:app|version', command: 'plugin:app|version', args: {} },
  { label: 'async  microsoft_store_update', command: 'microsoft_store_update', args: {} },
];

// Runs in the page. args[0]: the series, args[1]: calls per series, args[2]: warm-up
// calls per series (not recorded).
const PAGE_SCRIPT = `
  const [series, calls, warmup] = args;
  const ipc = window.__VEXARO_IPC__;
  // The smallest step performance.now() takes here; WebKit coarsens it outside
  // cross-origin-isolated pages.
  let grain = Infinity;
  for (let last = performance.now(), end = last + 50; ; ) {
    const t = performance.now();
    if (t !== last) { grain = Math.min(grain, t - last); last = t; }
    if (t > end) break;
  }
  const out = [];
  for (const { command, args: commandArgs } of series) {
    for (let i = 0; i < warmup; i++) await ipc.invoke(command, commandArgs);
    const samples = new Array(calls);
    let reply;
    const start = performance.now();
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      reply = await ipc.invoke(command, commandArgs);
      samples[i] = performance.now() - t0;
    }
    const total = performance.now() - start;
    out.push({ command, samples, total, reply: reply === undefined ? null : reply });
  }
  return { grain, out };
`;

async function main() {
  const { values: opts } = parseArgs({
    options: {
      calls: { type: 'string', default: '1000' },
      warmup: { type: 'string', default: '50' },
    },
  });
  const calls = Number(opts.calls);
  const warmup = Number(opts.warmup);
  requireFile(BIN, BUILD_HINT);

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  const display = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  let desktop;
  let result;
  let screen;
  try {
    desktop = await startDesktop({
      display: display.display,
      dirs: privateDirs(path.join(tmp, 'dirs')),
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    await waitForPage(desktop.driver);
    // Nobody is signed in on this private bus: the sign-in screen shows, with its background.
    screen = await waitFor(
      () =>
        desktop.driver.execute(
          'return document.querySelector("canvas.sign-in-scene-canvas") ? "the sign-in screen with its background scene" : null;',
        ),
      'the sign-in background',
      30000,
    ).catch(() => 'no sign-in background (the calls ran over whatever the page showed)');
    await sleep(2000);
    await desktop.driver.setTimeouts(600000);
    result = await desktop.driver.executeAsync(PAGE_SCRIPT, [
      SERIES.map(({ command, args }) => ({ command, args })),
      calls,
      warmup,
    ]);
  } finally {
    await desktop?.stop();
    const left = await waitForWebKitHelpers(tmp, { programs: [fs.realpathSync(BIN)] });
    if (left.length) console.error(`processes ${left.join(', ')} of the program are still running`);
    await bus.stop();
    await display.stop();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
  if (result.err !== undefined) throw new Error(`the page failed: ${result.err}`);
  const { grain, out } = result.ok;

  console.log(`command round trip from the main page of ${BIN}`);
  console.log(`shown meanwhile: ${screen}`);
  console.log(
    `${calls} timed calls per command after ${warmup} untimed ones, one after another; ` +
      `performance.now() around each await; its step in this page: ${fmt(grain, 3)} ms`,
  );
  console.log('');
  console.log('command                          median     p99     max   mean (total/calls)   last reply');
  recordResults({
    calls,
    grain,
    series: SERIES.map((s, i) => {
      const st = summarize(out[i].samples);
      return { command: s.command, median: st.median, p99: st.p99, max: st.max, mean: out[i].total / calls };
    }),
  });
  for (const [i, s] of SERIES.entries()) {
    const r = out[i];
    const st = summarize(r.samples);
    console.log(
      `${s.label.padEnd(31)} ${fmt(st.median, 3).padStart(7)} ${fmt(st.p99, 3).padStart(7)} ${fmt(st.max, 3).padStart(7)}` +
        `   ${fmt(r.total / calls, 3).padStart(8)} ms          ${JSON.stringify(r.reply)}`,
    );
  }
  console.log('');
  console.log('per-call readings (ms: count):');
  for (const [i, s] of SERIES.entries()) {
    const counts = new Map();
    // Differences of coarsened times carry float noise (0.9999…); bin them to 1 µs.
    for (const v of out[i].samples) {
      const key = Math.round(v * 1000) / 1000;
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    const hist = [...counts.entries()].sort((a, b) => a[0] - b[0]).map(([v, c]) => `${fmt(v, 3)}: ${c}`);
    console.log(`  ${s.label.padEnd(31)} ${hist.join(', ')}`);
  }
  if (grain >= 0.5) {
    console.log('');
    console.log(
      `note: with a ${fmt(grain, 3)} ms step, a reading of 0 means the call began and ended within one step; ` +
        'the mean (total/calls) is the sub-step figure.',
    );
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
