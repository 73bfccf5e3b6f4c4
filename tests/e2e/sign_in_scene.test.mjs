// The sign-in screen's animated background in the real window: it draws while the screen
// shows, and the main page's web process rests while a product tab covers it or the
// window is minimised. Compared within one run: processor time over the same span.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { cpuSeconds, launchWithProducts, privateDirs, processTree, sleep, startDisplay, waitFor } from './harness.mjs';

const SPAN_MS = 2000;

let display, desktop, driver, server, mainPage;

// Share of one core the main page's web process used over the span.
async function mainPageLoad() {
  const start = cpuSeconds(mainPage);
  await sleep(SPAN_MS);
  return (cpuSeconds(mainPage) - start) / (SPAN_MS / 1000);
}

const webProcesses = () => processTree(desktop.pid).filter((p) => p.exe === 'WebKitWebProcess').map((p) => p.pid);
const sceneShown = () =>
  driver.execute('return !!document.querySelector("canvas.sign-in-scene-canvas") && document.visibilityState === "visible";');

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>Cover - Vexaro</title><style>html,body{margin:0;height:100%;background:#808080}</style>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay({ windowManager: true });
  // Nobody is signed in (no keyring on this bus): the page shows the sign-in screen.
  desktop = await launchWithProducts({
    display: display.display,
    dirs: privateDirs(),
    products: [{ productType: 'cover', label: 'Cover', origin: `http://127.0.0.1:${server.address().port}/cover`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
  await waitFor(sceneShown, 'the sign-in background');
  // Before any tab, the main page has the program's only web process.
  const processes = webProcesses();
  assert.equal(processes.length, 1, `web processes before any tab: ${processes}`);
  mainPage = processes[0];
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('the background rests while a tab covers it and while the window is minimised', async () => {
  const shown = await mainPageLoad();

  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'cover' }), { ok: 1 });
  // Until the tab has loaded, the strip shows its spinner turning.
  await waitFor(async () => (await driver.invoke('tab_state')).ok.tabs.every((t) => !t.loading), 'the tab loaded');
  await sleep(500);
  const covered = await mainPageLoad();

  assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
  await waitFor(sceneShown, 'the sign-in screen again');
  await sleep(500);
  const shownAgain = await mainPageLoad();

  const env = { ...process.env, DISPLAY: display.display };
  const wid = execFileSync('xdotool', ['search', '--name', '^Vexaro$'], { env }).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowminimize', '--sync', wid], { env });
  await waitFor(async () => (await driver.execute('return document.visibilityState;')) === 'hidden', 'the page hidden');
  await sleep(500);
  const minimised = await mainPageLoad();

  const loads = { shown, covered, shownAgain, minimised };
  console.log('main page web process, cores:', JSON.stringify(loads));
  // The scene draws while shown: far more than the page's work when nothing moves.
  assert.ok(shown > 4 * covered, JSON.stringify(loads));
  assert.ok(shownAgain > 4 * covered, JSON.stringify(loads));
  assert.ok(shown > 4 * minimised, JSON.stringify(loads));
});
