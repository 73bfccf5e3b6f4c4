// Product tabs opened and closed many times in the real program leave nothing behind: no
// tab webview (each one is a browsing context of the test's WebDriver session while it
// lives), no WebKit web process and no open file outlives its tab. VEXARO_TAB_CYCLES sets
// the number of cycles (100 by hand; 10 in CI, where each cycle costs a web process's start).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { launchWithProducts, openFileCount, privateDirs, processTree, startDisplay, waitFor } from './harness.mjs';

const CYCLES = Number(process.env.VEXARO_TAB_CYCLES || 10);

let display, desktop, driver, server, dirs;

const webProcesses = () => processTree(desktop.pid).filter((p) => p.exe === 'WebKitWebProcess').map((p) => p.pid);
const handles = async () => (await driver.cmd('GET', '/window/handles')).length;
const openFds = () => openFileCount(desktop.pid);
const state = async () => (await driver.invoke('tab_state')).ok;
const loadedIn = (id) => desktop.log.join('').includes(` in tab-${id}\n`);

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    // A page with a canvas, stored data and a running timer, as product pages have.
    res.end(`<!doctype html><title>Cycle - Vexaro</title>
      <canvas width=64 height=64></canvas>
      <script>localStorage.setItem('seen', String(Date.now())); setInterval(() => {}, 100);</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay();
  dirs = privateDirs();
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [{ productType: 'cycle', label: 'Cycle', origin: `http://127.0.0.1:${server.address().port}/cycle`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

test(`${CYCLES} open/close cycles of a product tab leak no webview, web process or open file`, async () => {
  // Before any tab: the main page's webview and its one web process.
  const baseline = { processes: webProcesses(), handles: await handles() };
  assert.equal(baseline.processes.length, 1, JSON.stringify(baseline));
  assert.equal(baseline.handles, 1, JSON.stringify(baseline));
  // A closed tab's webview goes at once; its web process ends once the page has unloaded.
  const settle = async () => {
    await waitFor(async () => (await handles()) === baseline.handles, 'the closed tabs’ webviews to go', 20000).catch(() => {});
    await waitFor(() => webProcesses().length === baseline.processes.length, 'the closed tabs’ web processes to end', 20000).catch(() => {});
    return { processes: webProcesses(), handles: await handles(), fds: openFds() };
  };

  const started = Date.now();
  let mostProcesses = 0;
  // The program's open files are counted once the first tabs have come and gone: what the
  // first tab opens for good (caches, connections) is not a leak.
  let warm = null;
  for (let i = 0; i < CYCLES; i++) {
    const opened = await driver.invoke('open_product_tab', { productType: 'cycle' });
    assert.ok(opened.ok > 0, JSON.stringify(opened));
    // The page has loaded in the tab's own web process and its webview is in the session.
    await waitFor(() => loadedIn(opened.ok), `tab-${opened.ok} to load`);
    const open = { processes: webProcesses().length, handles: await handles() };
    assert.equal(open.handles, 2, `cycle ${i}: ${JSON.stringify(open)}`);
    mostProcesses = Math.max(mostProcesses, open.processes);
    assert.deepEqual(await driver.invoke('close_tab', { id: opened.ok }), { ok: null });
    await waitFor(async () => (await state()).tabs.length === 0, `tab-${opened.ok} to close`);
    if (i === Math.min(1, CYCLES - 1)) warm = await settle();
  }
  const cyclesMs = Date.now() - started;

  const end = await settle();
  console.log(`${CYCLES} cycles in ${cyclesMs} ms; web processes with a tab open: at most ${mostProcesses}; ` +
    `before ${JSON.stringify(baseline)}, after two cycles ${JSON.stringify(warm)}, at the end ${JSON.stringify(end)}`);
  assert.equal(end.handles, baseline.handles, 'tab webviews left behind');
  assert.deepEqual(end.processes, baseline.processes, 'web processes left behind');
  // Each tab ran in a web process beside the main page's, while it was open.
  assert.equal(mostProcesses, 2);
  // The toolkit's worker threads come and go with their wake-up descriptors (a few either
  // way, whatever the number of cycles); one per tab, or one per two, is a leak.
  const later = CYCLES - 2;
  assert.ok(end.fds - warm.fds < Math.max(5, later / 2), `open files after two cycles ${warm.fds}, at the end ${end.fds}`);
  // The program is the same one and answers.
  assert.deepEqual((await state()).tabs, []);
});
