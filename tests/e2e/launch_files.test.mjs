// Files handed to the real program at launch, as a file manager hands them (file:// URLs,
// names percent-encoded) and as a person types them: however they come, first launch or
// later one, the window comes forward and the file's preview is the tab shown, never Home.
// What will not open (a missing file, a directory, a type the program cannot preview) is
// said on the standard error of the launch that was given it, one line each. A tab whose
// page cannot be reached logs the address it tried.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import {
  BIN,
  desktopEnv,
  freePort,
  privateDirs,
  startDesktop,
  startDisplay,
  waitFor,
  waitForPage,
  waitForShellRegistry,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { makeFixtures } = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));

let display, dirs, desktop, driver, env, main, files;

const xdotool = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
// The ids of the program's windows on screen ("" for none: xdotool then fails).
const visibleWindow = () => {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Vexaro$');
  } catch {
    return '';
  }
};
const tabState = async () => {
  await driver.cmd('POST', '/window', { handle: main });
  return (await driver.invoke('tab_state')).ok;
};
const lines = (text) => text.split('\n').filter((l) => l.startsWith('[vexaro-desktop] ') && l.includes(' was not opened: '));

// The main page's window handle: the one whose page calls commands.
async function mainHandle() {
  for (const handle of await driver.cmd('GET', '/window/handles')) {
    await driver.cmd('POST', '/window', { handle });
    if (await driver.execute('return location.protocol !== "vexaro-quicklook:" && !!window.__VEXARO_IPC__;')) return handle;
  }
  throw new Error('no main page');
}

// The page of the preview tab that shows `name`, once the player in it has shown the file:
// whether the person sees it (the tab's page is visible, not hidden behind Home).
async function previewShown(name) {
  const handle = await waitFor(async () => {
    for (const h of await driver.cmd('GET', '/window/handles')) {
      await driver.cmd('POST', '/window', { handle: h });
      const shows = await driver.execute(
        'return location.protocol === "vexaro-quicklook:" && window.__VEXARO_QUICKLOOK__ ? window.__VEXARO_QUICKLOOK__.fileName : null;',
      );
      if (shows === name) return h;
    }
    return null;
  }, `the preview of ${name}`, 60000);
  await driver.cmd('POST', '/window', { handle });
  const state = await waitFor(() => driver.execute('return document.documentElement.dataset.playerState || null;'), 'the player', 60000);
  assert.equal(state, 'ready', name);
  return driver.execute('return document.visibilityState;');
}

// After the player has shown the file (long after a Home activation racing it would have
// come), the file's tab is the active one and its page is the one on screen.
async function expectShownLast(name) {
  const visibility = await previewShown(name);
  const state = await tabState();
  const active = state.tabs.find((t) => t.id === state.activeId);
  assert.equal(active?.title, name, `the active tab shows ${name}: ${JSON.stringify(state)}`);
  assert.equal(visibility, 'visible', `${name} is on screen`);
}

// A later launch as a file manager or a shell starts it: it hands over and ends.
async function laterLaunch(args, cwd = dirs.root) {
  const child = spawn(BIN, args, { cwd, env: desktopEnv(display.display, dirs), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => child.on('close', resolve));
  return { code, stderr };
}

const fileUrl = (p) => pathToFileURL(p).href;

before(async () => {
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  dirs = privateDirs();
  const made = makeFixtures(path.join(dirs.root, 'fixtures'));
  const dir = path.join(dirs.root, 'files');
  fs.mkdirSync(path.join(dir, 'a folder.glb'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'notes');
  files = {};
  for (const [name, from] of [
    ['My Scan #1.glb', 'cube.glb'],
    ['second scan.glb', 'cube.glb'],
    ['été 100%.ply', 'sphere-splats.ply'],
    ['plain.glb', 'cube.glb'],
    ['last one.glb', 'cube.glb'],
  ]) {
    files[name] = path.join(dir, name);
    fs.copyFileSync(made[from], files[name]);
  }
  // The name as a file manager writes it: every space, "#" and "%" and the "é" encoded.
  assert.match(fileUrl(files['My Scan #1.glb']), /My%20Scan%20%231\.glb$/);
  assert.match(fileUrl(files['été 100%.ply']), /%C3%A9t%C3%A9%20100%25\.ply$/);
  desktop = await startDesktop({
    display: display.display,
    dirs,
    args: [
      fileUrl(files['My Scan #1.glb']),
      path.join(dir, 'missing.glb'),
      path.join(dir, 'a folder.glb'),
      path.join(dir, 'notes.txt'),
      fileUrl(path.join(dir, 'gone away.glb')),
    ],
  });
  driver = desktop.driver;
  await waitForPage(driver);
  main = await mainHandle();
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

test('a first launch with a file URL shows its preview, and says what it did not open', async () => {
  await expectShownLast('My Scan #1.glb');
  const dir = path.join(dirs.root, 'files');
  assert.deepEqual(lines(desktop.log.join('')), [
    `[vexaro-desktop] ${path.join(dir, 'missing.glb')} was not opened: there is no such file`,
    `[vexaro-desktop] ${path.join(dir, 'a folder.glb')} was not opened: it is a directory`,
    `[vexaro-desktop] ${path.join(dir, 'notes.txt')} was not opened: it is not a format Vexaro can preview`,
    `[vexaro-desktop] ${fileUrl(path.join(dir, 'gone away.glb'))} was not opened: there is no such file`,
  ]);
});

test('later launches with file URLs bring the window forward and show their preview', async () => {
  const wid = xdotool('search', '--name', '^Vexaro$').split('\n')[0];
  for (const [name, minimized] of [
    ['second scan.glb', true],
    ['été 100%.ply', false],
    ['last one.glb', false],
  ]) {
    const before = (await tabState()).tabs.length;
    if (minimized) {
      xdotool('windowminimize', '--sync', wid);
      assert.equal(visibleWindow(), '', 'minimized');
    }
    const later = await laterLaunch([fileUrl(files[name])]);
    assert.deepEqual([later.code, lines(later.stderr)], [0, []], later.stderr);
    await waitFor(async () => (await tabState()).tabs.length === before + 1, `the tab of ${name}`);
    await expectShownLast(name);
    assert.equal(visibleWindow(), wid, 'the window is on screen');
    await waitFor(() => xdotool('getactivewindow') === wid, 'the window to have the focus');
  }
});

test('a later launch says on its own standard error what it did not open', async () => {
  const before = (await tabState()).tabs.length;
  const logged = desktop.log.join('').length;
  const later = await laterLaunch(['missing.glb', 'a folder.glb', 'plain.glb', 'notes.txt'], path.join(dirs.root, 'files'));
  assert.equal(later.code, 0, later.stderr);
  assert.deepEqual(lines(later.stderr), [
    '[vexaro-desktop] missing.glb was not opened: there is no such file',
    '[vexaro-desktop] a folder.glb was not opened: it is a directory',
    '[vexaro-desktop] notes.txt was not opened: it is not a format Vexaro can preview',
  ]);
  await waitFor(async () => (await tabState()).tabs.length === before + 1, 'the tab of plain.glb');
  await expectShownLast('plain.glb');
  // Said once, where the launch was made; the running program does not repeat it.
  assert.deepEqual(lines(desktop.log.join('').slice(logged)), []);
});

test('a tab whose page cannot be reached logs the address it tried', async () => {
  await waitForShellRegistry(desktop.log);
  const port = await freePort(); // nothing listens there
  const origin = `http://127.0.0.1:${port}/unreachable`;
  await driver.cmd('POST', '/window', { handle: main });
  const pushed = await driver.invoke('set_product_registry', {
    products: [{ productType: 'gone', label: 'Gone', origin, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  assert.ok('ok' in pushed, JSON.stringify(pushed));
  const opened = await driver.invoke('open_product_tab', { productType: 'gone' });
  assert.ok(Number.isInteger(opened.ok), JSON.stringify(opened));
  const label = `tab-${opened.ok}`;
  const line = await waitFor(
    () => desktop.log.join('').split('\n').find((l) => l.startsWith('[vexaro-desktop] loaded ') && l.endsWith(` in ${label}`)),
    `the load of ${label} to end`,
  );
  assert.equal(line, `[vexaro-desktop] loaded ${origin} in ${label}`);
});
