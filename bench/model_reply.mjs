// Time for a 64 MiB translation_model reply to reach a product page: the model is in the
// program's cache (so no store is involved), and a product page on a loopback origin
// calls translation_model repeatedly, timing each call with performance.now() around the
// await. Next to it, the page fetches the same 64 MiB from a loopback HTTP server into an
// ArrayBuffer, as a reference for moving that much data into a page at all.
//
//   node bench/model_reply.mjs [--reps 10] [--mib 64]
import { BIN, BUILD_HINT } from './paths.mjs';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { launchWithProducts, privateDirs, startDisplay, takeReport, waitFor } from '../tests/e2e/harness.mjs';
import { fmt, requireFile, startSessionBus, summarize, waitForWebKitHelpers } from './lib.mjs';

// Runs in the product page: reps calls of each kind, one after another, after one untimed
// call of each.
const pageScript = (reps, size) => `<!doctype html><title>reply bench - Vexaro</title><script>
addEventListener('load', async () => {
  const ipc = window.__VEXARO_IPC__;
  const out = { reply: [], fetch: [], ok: true };
  const check = (bytes) => { if (!(bytes instanceof Uint8Array) || bytes.length !== ${size}) out.ok = false; };
  check(await ipc.invoke('translation_model', { from: 'en', to: 'de', part: 'model' }));
  check(new Uint8Array(await (await fetch('/blob', { cache: 'no-store' })).arrayBuffer()));
  for (let i = 0; i < ${reps}; i++) {
    let t = performance.now();
    const bytes = await ipc.invoke('translation_model', { from: 'en', to: 'de', part: 'model' });
    out.reply.push(performance.now() - t);
    check(bytes);
    t = performance.now();
    const fetched = new Uint8Array(await (await fetch('/blob', { cache: 'no-store' })).arrayBuffer());
    out.fetch.push(performance.now() - t);
    check(fetched);
  }
  await fetch('/report/bench', { method: 'POST', body: JSON.stringify(out) });
});
</script>`;

async function main() {
  const { values: opts } = parseArgs({
    options: { reps: { type: 'string', default: '10' }, mib: { type: 'string', default: '64' } },
  });
  const reps = Number(opts.reps);
  const size = Number(opts.mib) * 1024 * 1024;
  requireFile(BIN, BUILD_HINT);

  const model = crypto.randomBytes(size);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  const dirs = privateDirs(path.join(tmp, 'dirs'));
  const pairDir = path.join(dirs.XDG_CACHE_HOME, 'com.vexaro.desktop', 'translation-models', 'files', 'en-de');
  fs.mkdirSync(pairDir, { recursive: true });
  fs.writeFileSync(path.join(pairDir, 'model'), model);

  const reports = new Map();
  const server = http.createServer((req, res) => {
    if (takeReport(req, res, reports)) return;
    if (req.url === '/blob') return res.writeHead(200, { 'content-type': 'application/octet-stream', 'cache-control': 'no-store' }).end(model);
    res.writeHead(200, { 'content-type': 'text/html' }).end(pageScript(reps, size));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));

  const display = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  let desktop;
  let out;
  try {
    desktop = await launchWithProducts({
      display: display.display,
      dirs,
      products: [{ productType: 'bench', label: 'Bench', origin: `http://localhost:${server.address().port}/p`, mode: 'tab' }],
      authOrigin: 'https://auth.vexaro.test',
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    const opened = await desktop.driver.invoke('open_product_tab', { productType: 'bench' });
    if (!opened.ok) throw new Error(`the tab did not open: ${JSON.stringify(opened)}`);
    out = await waitFor(() => reports.get('bench'), 'the page to finish', 600000);
  } finally {
    await desktop?.stop();
    const left = await waitForWebKitHelpers(tmp, { programs: [fs.realpathSync(BIN)] });
    if (left.length) console.error(`processes ${left.join(', ')} of the program are still running`);
    await bus.stop();
    await display.stop();
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
  if (!out.ok) throw new Error('a reply did not arrive as a Uint8Array of the right length');

  const mib = size / 1048576;
  console.log(`${fmt(mib, 0)} MiB reply to a product page of ${BIN}; ${reps} timed calls after one untimed`);
  console.log('');
  console.log('                                               median      min      max   MiB/s (median)');
  for (const [name, samples] of [
    ['translation_model (cache hit, raw bytes)', out.reply],
    ['fetch() from loopback HTTP into ArrayBuffer', out.fetch],
  ]) {
    const s = summarize(samples);
    console.log(
      `${name.padEnd(44)} ${fmt(s.median).padStart(7)} ms ${fmt(s.min).padStart(7)} ${fmt(s.max).padStart(8)}   ${fmt(mib / (s.median / 1000), 0).padStart(6)}`,
    );
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
