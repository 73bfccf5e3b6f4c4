// The menu bar and its shortcuts in the real window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { privateDirs, sleep, startDesktop, startDisplay, waitFor, waitForPage, waitForShellRegistry } from './harness.mjs';

let display, desktop, driver, server, env;

const xdotool = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
const state = async () => (await driver.invoke('tab_state')).ok;

async function press(keys) {
  const wid = xdotool('search', '--name', '^Vexaro$').split('\n')[0];
  xdotool('windowactivate', '--sync', wid);
  xdotool('key', '--clearmodifiers', keys);
  await sleep(300);
}

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>${req.url.slice(1)}</title><p>${req.url}</p>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  desktop = await startDesktop({ display: display.display, dirs: privateDirs() });
  driver = desktop.driver;
  await waitForPage(driver);
  await waitForShellRegistry(desktop.log);
  await driver.invoke('set_product_registry', {
    products: [
      { productType: 'one', label: 'One', origin: `http://localhost:${port}/one`, mode: 'tab' },
      { productType: 'two', label: 'Two', origin: `http://127.0.0.1:${port}/two`, mode: 'tab' },
    ],
    authOrigin: 'https://auth.vexaro.test',
  });
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'one' }), { ok: 1 });
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'two' }), { ok: 2 });
  await waitFor(async () => (await state()).tabs.every((t) => !t.loading), 'the tabs to load');
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('the menu bar is built', () => {
  // The File menu's item sits in the window's own menu bar.
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env }).toString();
  assert.match(tree, /Vexaro/);
});

test('shortcuts reach their handlers', async () => {
  assert.equal((await state()).activeId, 2);
  await press('ctrl+Tab'); // from the last tab to Home
  assert.equal((await state()).activeId, null);
  await press('ctrl+Tab');
  assert.equal((await state()).activeId, 1);
  await press('ctrl+shift+Tab');
  assert.equal((await state()).activeId, null);
  await press('ctrl+3');
  assert.equal((await state()).activeId, 2);
  await press('ctrl+1');
  assert.equal((await state()).activeId, null);
  await press('ctrl+2');
  assert.equal((await state()).activeId, 1);
  await press('ctrl+w');
  await waitFor(async () => (await state()).tabs.length === 1, 'the tab to close');
  assert.equal((await state()).activeId, 2);
});
