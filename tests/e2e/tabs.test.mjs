// Product tabs in the real window: open from the main page, load below the strip,
// switch, guard unsaved work on close, and come back asleep after a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchWithProducts, mainWindowId, privateDirs, sleep, startDisplay, waitFor } from './harness.mjs';

let display, desktop, driver, server, origin, dirs;
const shot = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-shot-')), 'screen.png');

// Product pages in flat colours, so a screenshot tells which one is on screen.
const pages = { '/red': 'rgb(255,0,0)', '/blue': 'rgb(0,0,255)' };

function pixel(x, y) {
  execFileSync('import', ['-window', 'root', shot], { env: { ...process.env, DISPLAY: display.display } });
  const out = execFileSync('convert', [shot, '-format', `%[pixel:p{${x},${y}}]`, 'info:']).toString();
  return out.trim();
}

async function launch() {
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [
      { productType: 'red', label: 'Red', origin: `${origin}/red`, mode: 'tab' },
      { productType: 'blue', label: 'Blue', origin: `${origin.replace('localhost', '127.0.0.1')}/blue`, mode: 'tab' },
    ],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
}

const state = async () => (await driver.invoke('tab_state')).ok;
const loadedLines = () => desktop.log.join('').split('\n').filter((l) => l.startsWith('[vexaro-desktop] loaded '));

before(async () => {
  server = http.createServer((req, res) => {
    const colour = pages[req.url] ?? 'rgb(0,128,0)';
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>${req.url.slice(1)} - Vexaro</title><style>html,body{margin:0;height:100%;background:${colour}}</style>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://localhost:${server.address().port}`;
  display = await startDisplay({ windowManager: true });
  dirs = privateDirs();
  await launch();
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('products open as tabs below the strip and switch', async () => {
  // As the page does once signed in: the saved tabs (none) are read, and from then on the
  // file follows the tabs.
  assert.deepEqual(await driver.invoke('restore_tabs'), { ok: null });
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'red' }), { ok: 1 });
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'blue' }), { ok: 2 });
  await waitFor(() => loadedLines().length >= 2, 'two loaded lines');
  assert.ok(loadedLines().includes(`[vexaro-desktop] loaded ${origin}/red in tab-1`), loadedLines().join('\n'));
  assert.ok(loadedLines().includes(`[vexaro-desktop] loaded ${origin.replace('localhost', '127.0.0.1')}/blue in tab-2`));

  await waitFor(async () => (await state()).tabs.every((t) => !t.loading && t.title === t.url.split('/').pop()), 'titles');
  const s = await state();
  assert.equal(s.activeId, 2);
  assert.deepEqual(s.tabs.map((t) => [t.id, t.title, t.productType]), [[1, 'red', 'red'], [2, 'blue', 'blue']]);

  // The window's content starts below its title bar; the strip is the main page's.
  const size = (await driver.invoke('plugin:window|inner_size')).ok;
  // The strip's state may reach the page a moment before the tab's webview is shown.
  await waitFor(() => pixel(800, size.height - 20) === 'srgb(0,0,255)', 'the blue tab on screen');
  // Above the tab's top edge lies the strip: 44 pixels of the main page.
  const env = { ...process.env, DISPLAY: display.display };
  const wid = mainWindowId(env.DISPLAY);
  const info = execFileSync('xwininfo', ['-id', wid], { env }).toString();
  const clientTop = Number(/Absolute upper-left Y:\s+(\d+)/.exec(info)[1]);
  const clientHeight = Number(/Height:\s+(\d+)/.exec(info)[1]);
  // The page fills the area below the menu bar; the tab starts 44 pixels into it.
  const pageHeight = await driver.execute('return window.innerHeight;');
  const top = clientTop + clientHeight - pageHeight;
  assert.notEqual(pixel(800, top + 30), 'srgb(0,0,255)');
  assert.equal(pixel(800, top + 50), 'srgb(0,0,255)');
  assert.deepEqual(await driver.invoke('activate_tab', { id: 1 }), { ok: null });
  await sleep(300);
  assert.equal(pixel(800, size.height - 20), 'srgb(255,0,0)');
  assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
  await sleep(300);
  assert.notEqual(pixel(800, size.height - 20), 'srgb(255,0,0)');
  assert.deepEqual(await driver.invoke('activate_tab', { id: 7 }), { err: 'No tab 7' });
});

test('closing the window with unsaved work asks first', async () => {
  // The page marks itself unsaved through its title.
  await driver.invoke('activate_tab', { id: 1 });
  const wid = execFileSync('xdotool', ['search', '--name', '^Vexaro$'], { env: { ...process.env, DISPLAY: display.display } })
    .toString().trim().split('\n')[0];
  assert.ok(wid);
  // Simulate the page's own title change through the model's title callback path: load a dirty page.
  pages['/dirty'] = 'rgb(255,255,0)';
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    const t = req.url === '/dirty' ? '\u25CF Draft - Vexaro' : `${req.url.slice(1)} - Vexaro`;
    res.end(`<!doctype html><meta charset=utf-8><title>${t}</title><style>body{background:${pages[req.url] ?? 'green'}}</style>`);
  });
  await driver.invoke('set_product_registry', {
    products: [{ productType: 'dirty', label: 'Dirty', origin: `${origin}/dirty`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  const opened = await driver.invoke('open_product_tab', { productType: 'dirty' });
  assert.ok(opened.ok);
  await waitFor(async () => (await state()).tabs.some((t) => t.dirty && t.title === 'Draft'), 'a dirty tab');

  await driver.invoke('plugin:window|close');
  const env = { ...process.env, DISPLAY: display.display };
  const dialog = await waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^Unsaved changes$'], { env }).toString().trim().split('\n')[0];
    } catch {
      return null;
    }
  }, 'the unsaved-changes dialog');
  execFileSync('xdotool', ['windowactivate', '--sync', dialog, 'key', 'Escape'], { env });
  await sleep(300);
  assert.deepEqual(await driver.invoke('plugin:app|version'), { ok: '0.1.46' });
  assert.equal((await state()).tabs.length, 3);
});

test('tabs come back asleep after a restart and wake on activation', async () => {
  await desktop.stop();
  await launch();
  assert.deepEqual(await driver.invoke('restore_tabs'), { ok: null });
  const s = await state();
  assert.deepEqual(s.tabs.map((t) => [t.title, t.asleep, t.loading]), [['red', true, false], ['blue', true, false], ['Draft', true, false]]);
  assert.equal(s.activeId, null);
  const before = loadedLines().length;
  // Three activations at once share the one webview the first one builds.
  const woken = await driver.executeAsync(
    'return await Promise.all([1, 2, 3].map(() => window.__VEXARO_IPC__.invoke("activate_tab", { id: args[0] })));',
    [s.tabs[1].id],
  );
  assert.deepEqual(woken, { ok: [null, null, null] });
  await waitFor(() => loadedLines().length > before, 'the woken tab loads');
  await sleep(500);
  assert.deepEqual(loadedLines().slice(before), [`[vexaro-desktop] loaded ${origin.replace('localhost', '127.0.0.1')}/blue in tab-${s.tabs[1].id}`]);
  const after2 = await state();
  assert.equal(after2.tabs[1].asleep, false);
  assert.equal(after2.tabs[0].asleep, true);
});

test('the loaded line leaves out the query and the fragment', async () => {
  await driver.invoke('set_product_registry', {
    products: [{ productType: 'coded', label: 'Coded', origin: `${origin}/red?code=one-time-code#access_token=a-token`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  const opened = await driver.invoke('open_product_tab', { productType: 'coded' });
  assert.ok(opened.ok, JSON.stringify(opened));
  const line = await waitFor(() => loadedLines().find((l) => l.endsWith(` in tab-${opened.ok}`)), 'the coded tab loads');
  assert.equal(line, `[vexaro-desktop] loaded ${origin}/red in tab-${opened.ok}`);
  const all = desktop.log.join('');
  assert.ok(!all.includes('one-time-code') && !all.includes('a-token'), all);
});
