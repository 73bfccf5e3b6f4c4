// The program's icon where a person sees it, with an icon theme that does not have it (the
// build tree): the About box chosen from the menu shows it, and so does the previewer's
// window, as the main window does.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { BIN, desktopEnv, privateDirs, sleep, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ICON = path.join(here, '../../config/window-icon-32.rgba');
const SHOTS = path.dirname(process.env.VEXARO_E2E_SCREENSHOT ?? path.join(process.cwd(), 'x.png'));

let display, dirs, env;

const xdotool = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
const windowsNamed = (name) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
};

// The icon's own colour, the one most of its pixels have.
function iconColour() {
  const rgba = fs.readFileSync(ICON);
  const counts = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i + 3] !== 255) continue;
    const key = `${rgba[i]},${rgba[i + 1]},${rgba[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const [key, count] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { rgb: key.split(',').map(Number), count };
}

// How many pixels of a window, as it is on screen, have that colour (within a small distance).
function pixelsOfColour(wid, rgb, file) {
  execFileSync('import', ['-window', wid, file], { env });
  const raw = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  let n = 0;
  for (let i = 0; i + 2 < raw.length; i += 3)
    if (Math.abs(raw[i] - rgb[0]) <= 6 && Math.abs(raw[i + 1] - rgb[1]) <= 6 && Math.abs(raw[i + 2] - rgb[2]) <= 6) n++;
  return n;
}

before(async () => {
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  dirs = privateDirs();
});

after(async () => {
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

test('About, chosen from the menu with the keyboard, shows the program icon', async () => {
  const desktop = await startDesktop({ display: display.display, dirs });
  try {
    await waitForPage(desktop.driver);
    const wid = xdotool('search', '--name', '^Vexaro$').split('\n')[0];
    // F10 opens the menu bar's first menu, "Vexaro"; its first item is About.
    let about = [];
    await waitFor(async () => {
      xdotool('windowactivate', '--sync', wid);
      xdotool('key', '--clearmodifiers', 'F10');
      await sleep(300);
      xdotool('key', '--clearmodifiers', 'Down');
      await sleep(300);
      xdotool('key', '--clearmodifiers', 'Return');
      about = await waitFor(() => (windowsNamed('^About Vexaro$').length ? windowsNamed('^About Vexaro$') : null), 'the About box', 3000).catch(() => []);
      return about.length > 0;
    }, 'the About box to open', 30000);
    const { rgb, count } = iconColour();
    const shot = path.join(SHOTS, 'screenshot-about.png');
    const seen = await waitFor(() => {
      const n = pixelsOfColour(about[0], rgb, shot);
      return n >= 0.8 * count ? n : null;
    }, 'the icon in the About box', 10000).catch(() => pixelsOfColour(about[0], rgb, shot));
    assert.ok(seen >= 0.8 * count, `the About box shows ${seen} pixels of the icon's colour, the icon has ${count} (${shot})`);
    xdotool('key', '--window', about[0], 'Escape');
  } finally {
    await desktop.stop();
  }
});

test("the previewer's window carries the program icon", async () => {
  const quicklook = path.join(path.dirname(BIN), 'vexaro-quicklook');
  const { makeFixtures } = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));
  const file = makeFixtures(path.join(dirs.root, 'files'))['cube.glb'];
  const child = spawn(quicklook, [file], { env: desktopEnv(display.display, dirs), stdio: 'ignore' });
  try {
    const [wid] = await waitFor(() => {
      const found = windowsNamed('^cube\\.glb$');
      return found.length ? found : null;
    }, 'the previewer window', 60000);
    const icon = execFileSync('xprop', ['-id', wid, '-notype', '32c', '_NET_WM_ICON'], { env }).toString();
    assert.match(icon, /_NET_WM_ICON = 32, 32, /);
    // The same pixels as the program's own icon: ARGB words, row by row.
    const words = icon.slice(icon.indexOf('=') + 1).split(',').map((w) => Number(w.trim()));
    const rgba = fs.readFileSync(ICON);
    const argb = [];
    for (let i = 0; i < rgba.length; i += 4) argb.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
    assert.deepEqual(words.slice(2), argb);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
  }
});
