// Idle cost of the launcher while nobody is signed in: processor time and memory (Pss) of
// vexaro-desktop and its WebKit processes with the sign-in screen shown, with a product
// tab over it, and with the window minimised, on software rendering.
//
//   node bench/idle.mjs [--seconds 10] [--settle-ms 3000]
//
// See bench/README.md for the method.
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT } from './paths.mjs';
import {
  cpuSeconds,
  launchWithProducts,
  privateDirs,
  processTree,
  sleep,
  startDisplay,
  waitFor,
} from '../tests/e2e/harness.mjs';
import { fmt, requireFile, startSessionBus, waitForWebKitHelpers } from './lib.mjs';
import { recordResults } from './results.mjs';

const KINDS = ['vexaro-desktop', 'WebKitWebProcess', 'WebKitNetworkProcess', 'WebKitGPUProcess'];

// Counts the animation frames the page asks for from here on (the sign-in background asks
// for one per frame it draws; WebDriver's own calls ask for none).
const COUNT_FRAMES = `
  if (!window.__benchFrames) {
    window.__benchFrames = { asked: 0 };
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => { window.__benchFrames.asked += 1; return ask(callback); };
  }
  return window.__benchFrames.asked;`;

function pssKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const kindOf = (p, root) => (p.pid === root ? 'vexaro-desktop' : KINDS.includes(p.exe) ? p.exe : 'other');

// Processor time and memory of the program's processes over `seconds`.
async function measure(desktop, mainPage, seconds) {
  const procs = processTree(desktop.pid);
  const start = new Map(procs.map((p) => [p.pid, cpuSeconds(p.pid)]));
  const framesBefore = await desktop.driver.execute(COUNT_FRAMES);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const framesAfter = await desktop.driver.execute(COUNT_FRAMES);
  const elapsed = (performance.now() - t0) / 1000;
  const rows = procs.map((p) => {
    let cpu = NaN;
    try {
      cpu = (cpuSeconds(p.pid) - start.get(p.pid)) / elapsed;
    } catch {}
    return { ...p, kind: kindOf(p, desktop.pid), cpu, pss: pssKiB(p.pid) };
  });
  return { rows, mainPage, frames: (framesAfter - framesBefore) / elapsed };
}

function report(label, { rows, mainPage, frames }) {
  const sum = (list, key) => list.reduce((s, r) => s + (Number.isFinite(r[key]) ? r[key] : 0), 0);
  const by = (kind) => rows.filter((r) => r.kind === kind);
  const web = by('WebKitWebProcess');
  const main = rows.find((r) => r.pid === mainPage);
  const cell = (list, key, scale, digits) => (list.length ? fmt(sum(list, key) * scale, digits) : '-');
  console.log(
    `${label.padEnd(22)} ${fmt(sum(rows, 'cpu'), 2).padStart(6)}  ${cell(main ? [main] : [], 'cpu', 1, 2).padStart(9)}  ` +
      `${cell(web, 'cpu', 1, 2).padStart(8)} (${web.length})  ${cell(by('vexaro-desktop'), 'cpu', 1, 2).padStart(7)}  ` +
      `${cell(by('WebKitNetworkProcess'), 'cpu', 1, 2).padStart(7)}  ${fmt(frames, 1).padStart(8)}   |  ` +
      `${fmt(sum(rows, 'pss') / 1024).padStart(7)}  ${cell(main ? [main] : [], 'pss', 1 / 1024, 1).padStart(9)}  ` +
      `${cell(by('vexaro-desktop'), 'pss', 1 / 1024, 1).padStart(7)}`,
  );
  const other = rows.filter((r) => r.kind === 'other' || r.kind === 'WebKitGPUProcess');
  if (other.length) console.log(`${''.padEnd(22)} also: ${other.map((r) => `${r.exe} ${fmt(r.cpu, 2)} cores ${fmt(r.pss / 1024)} MiB`).join(', ')}`);
  return {
    cores: sum(rows, 'cpu'),
    mainPageCores: main ? main.cpu : NaN,
    framesPerSecond: frames,
    pssMiB: sum(rows, 'pss') / 1024,
    mainPagePssMiB: main ? main.pss / 1024 : NaN,
  };
}

async function main() {
  const { values: opts } = parseArgs({
    options: {
      seconds: { type: 'string', default: '10' },
      'settle-ms': { type: 'string', default: '3000' },
    },
  });
  const seconds = Number(opts.seconds);
  const settleMs = Number(opts['settle-ms']);
  requireFile(BIN, BUILD_HINT);

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-'));
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html', 'cache-control': 'no-store' });
    res.end('<!doctype html><title>Cover - Vexaro</title><style>html,body{margin:0;height:100%;background:#808080}</style>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const display = await startDisplay({ windowManager: true });
  const bus = await startSessionBus(tmp);
  let desktop;
  try {
    desktop = await launchWithProducts({
      display: display.display,
      dirs: privateDirs(path.join(tmp, 'dirs')),
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
      products: [{ productType: 'cover', label: 'Cover', origin: `http://127.0.0.1:${server.address().port}/cover`, mode: 'tab' }],
      authOrigin: 'https://auth.vexaro.test',
    });
    const { driver } = desktop;
    await driver.setTimeouts(60000);
    await waitFor(
      () => driver.execute('return !!document.querySelector("canvas.sign-in-scene-canvas");'),
      'the sign-in background',
      30000,
    );
    const pages = processTree(desktop.pid).filter((p) => p.exe === 'WebKitWebProcess');
    if (pages.length !== 1) throw new Error(`expected the main page's web process alone, found ${pages.length}`);
    const mainPage = pages[0].pid;

    console.log(`idle cost of ${BIN}, nobody signed in; software rendering (${'LIBGL_ALWAYS_SOFTWARE=1'}, no compositing)`);
    console.log(`processor time over ${seconds} s per state, after ${settleMs / 1000} s to settle; memory at the end of each span`);
    console.log(`machine: ${os.cpus().length} processors, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} at start`);
    console.log('');
    console.log('                       processor time, cores                                       |  Pss, MiB');
    console.log('state                   total  main page  all web (n)  program  network  frames/s   |    total  main page  program');

    const load = { loadAtStart: os.loadavg()[0] };
    await sleep(settleMs);
    recordResults({ ...load, shown: report('sign-in screen shown', await measure(desktop, mainPage, seconds)) });

    const opened = await driver.invoke('open_product_tab', { productType: 'cover' });
    if (!opened.ok) throw new Error(`the tab did not open: ${JSON.stringify(opened)}`);
    await waitFor(async () => (await driver.invoke('tab_state')).ok.tabs.every((t) => !t.loading), 'the tab to load', 30000);
    await sleep(settleMs);
    recordResults({ covered: report('a tab over it', await measure(desktop, mainPage, seconds)) });

    await driver.invoke('activate_tab', { id: null });
    const env = { ...process.env, DISPLAY: display.display };
    const wid = execFileSync('xdotool', ['search', '--name', '^Vexaro$'], { env }).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowminimize', '--sync', wid], { env });
    await sleep(settleMs);
    recordResults({ minimised: report('window minimised', await measure(desktop, mainPage, seconds)), loadAtEnd: os.loadavg()[0] });
    console.log('');
    console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    await desktop?.stop();
    const left = await waitForWebKitHelpers(tmp, { programs: [fs.realpathSync(BIN)] });
    if (left.length) console.error(`processes ${left.join(', ')} of the program are still running`);
    await bus.stop();
    await display.stop();
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
