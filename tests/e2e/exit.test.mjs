// Ending the program while the unsaved-changes question of a page command is open: a
// SIGTERM ends it at once, the question counts as cancelled, and the saved tabs stay as
// they were. (The window cannot be closed while the question is modal over it; the exit
// paths under a destroyed window are tested in tests/integration/exit_paths.test.mjs.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchWithProducts, privateDirs, running, sleep, startDisplay, waitFor } from './harness.mjs';

let display, desktop, server, origin, dirs;

const savedTabsFile = () => path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'open-tabs.json');

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><meta charset=utf-8><title>\u25CF Draft - Vexaro</title><p>unsaved work');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
  display = await startDisplay({ windowManager: true });
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

const xdotool = (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();

// The X windows titled "Unsaved changes".
function questions() {
  try {
    return xdotool('search', '--name', '^Unsaved changes$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Launches with a product tab whose page has unsaved work, saved in open-tabs.json, and
// the page's confirm_unsaved question open (its promise never settles here).
async function launchWithOpenQuestion() {
  dirs = privateDirs();
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [{ productType: 'draft', label: 'Draft', origin: `${origin}/draft`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  const { driver } = desktop;
  // As the page does once signed in: the saved tabs (none) are read, and from then on the
  // file follows the tabs.
  assert.deepEqual(await driver.invoke('restore_tabs'), { ok: null });
  assert.ok((await driver.invoke('open_product_tab', { productType: 'draft' })).ok);
  await waitFor(async () => (await driver.invoke('tab_state')).ok.tabs.some((t) => t.dirty), 'a tab with unsaved work');
  await waitFor(() => fs.existsSync(savedTabsFile()) && fs.readFileSync(savedTabsFile(), 'utf8').includes('Draft'),
    'the saved tabs');
  const saved = fs.readFileSync(savedTabsFile(), 'utf8');
  await driver.execute("window.__VEXARO_IPC__.invoke('confirm_unsaved', { action: 'Quitting' }); return true;");
  await waitFor(() => questions().length === 1, 'the unsaved-changes question');
  return saved;
}

async function waitForExit(pids, limitMs) {
  const start = Date.now();
  while (running(pids).length > 0 && Date.now() - start < 10000) await sleep(20);
  const elapsed = Date.now() - start;
  assert.equal(running(pids).length, 0, 'the program is still running');
  assert.ok(elapsed < limitMs, `the program took ${elapsed} ms to end`);
}

function assertSavedTabsIntact(saved) {
  const now = fs.readFileSync(savedTabsFile(), 'utf8');
  assert.equal(now, saved);
  assert.deepEqual(JSON.parse(now).map((t) => t.title), ['Draft']);
}

test('SIGTERM with the question open ends the program within 2 s', async () => {
  const saved = await launchWithOpenQuestion();
  const { pids } = desktop;
  for (const pid of pids) process.kill(pid, 'SIGTERM');
  await waitForExit(pids, 2000);
  assertSavedTabsIntact(saved);
  await desktop.stop();
  desktop = null;
});
