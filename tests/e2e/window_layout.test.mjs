// The main window's layout in the real window, under a window manager: whatever the
// window goes through (maximise, un-maximise, resizes by hand, full screen and back), the
// active tab fills exactly the page area below the 44-px strip, and the page area never
// gets smaller than 1024 × 640 (the menu bar comes on top of it). The window carries the
// program's icon.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchWithProducts, privateDirs, sleep, startDisplay, waitFor } from './harness.mjs';

const STRIP = 44;
const TAB_COLOUR = 'srgb(255,0,255)';
const ICON = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../config/window-icon-32.rgba');

let display, desktop, driver, server, env, wid;
// The size the tab's page last reported for itself.
let tabSize = null;
const shot = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-layout-')), 'screen.png');

const x = (...args) => execFileSync(args[0], args.slice(1), { env }).toString();

// The window's client area on the screen.
function clientGeometry() {
  const info = x('xwininfo', '-id', wid);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
}

// The colours of screen pixels, from one screenshot.
function pixels(points) {
  x('import', '-window', 'root', shot);
  const format = points.map(([px, py]) => `%[pixel:p{${px},${py}}]`).join('\\n');
  return execFileSync('convert', [shot, '-format', format, 'info:']).toString().trim().split('\n');
}

// Waits until the window and the main page agree on a size that holds still, and returns
// the page area: the main page's viewport, placed at the bottom of the client area.
async function settledPageArea() {
  let last = null;
  let stable = 0;
  return waitFor(async () => {
    const page = await driver.execute('return { width: innerWidth, height: innerHeight };');
    const client = clientGeometry();
    const now = JSON.stringify({ page, client });
    stable = now === last ? stable + 1 : 0;
    last = now;
    if (stable < 3 || page.width !== client.width) {
      await sleep(100);
      return null;
    }
    return { left: client.x, top: client.y + client.height - page.height, width: page.width, height: page.height };
  }, 'the window to settle', 10000);
}

// The active tab fills the page area below the strip: its own viewport says so, and the
// screen shows it in the area's corners and the main page's strip above it.
async function assertTabFillsPageArea(step) {
  const area = await settledPageArea();
  const expected = { width: area.width, height: area.height - STRIP };
  const fits = () => tabSize && Math.abs(tabSize.width - expected.width) <= 1 && Math.abs(tabSize.height - expected.height) <= 1;
  await waitFor(async () => fits(), `${step}: the tab at ${expected.width}×${expected.height}`, 5000).catch(() => {
    assert.fail(`${step}: the tab is ${JSON.stringify(tabSize)}, the page area below the strip ${JSON.stringify(expected)}`);
  });
  const [topLeft, bottomRight, bottomLeft, strip] = pixels([
    [area.left + 1, area.top + STRIP + 1],
    [area.left + area.width - 2, area.top + area.height - 2],
    [area.left + 1, area.top + area.height - 2],
    [area.left + Math.round(area.width / 2), area.top + STRIP - 4],
  ]);
  assert.deepEqual({ topLeft, bottomRight, bottomLeft }, { topLeft: TAB_COLOUR, bottomRight: TAB_COLOUR, bottomLeft: TAB_COLOUR }, step);
  assert.notEqual(strip, TAB_COLOUR, `${step}: the strip is the main page's`);
  return area;
}

const wm = (...state) => x('wmctrl', '-i', '-r', wid, '-b', state.join(','));

before(async () => {
  server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/size') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        tabSize = JSON.parse(body);
        res.end();
      });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    // A flat page that reports its viewport whenever it changes.
    res.end(`<!doctype html><title>Layout - Vexaro</title>
      <style>html,body{margin:0;height:100%;background:rgb(255,0,255)}</style>
      <script>
        const report = () => fetch('/size', { method: 'POST', body: JSON.stringify({ width: innerWidth, height: innerHeight }) });
        addEventListener('resize', report);
        addEventListener('load', report);
      </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  desktop = await launchWithProducts({
    display: display.display,
    dirs: privateDirs(),
    products: [{ productType: 'layout', label: 'Layout', origin: `http://127.0.0.1:${server.address().port}/`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
  wid = x('xdotool', 'search', '--name', '^Vexaro$').trim().split('\n')[0];
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'layout' }), { ok: 1 });
  await waitFor(() => tabSize, 'the tab to report its size');
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('the active tab fills the page area below the strip through every change of the window', async () => {
  const isMaximised = async () => (await driver.invoke('plugin:window|is_maximized')).ok;
  const isFullscreen = async () => (await driver.invoke('plugin:window|is_fullscreen')).ok;
  await waitFor(isMaximised, 'the window maximised at start');
  const maximised = await assertTabFillsPageArea('maximised at start');

  wm('remove', 'maximized_vert', 'maximized_horz');
  await waitFor(async () => !(await isMaximised()), 'the window un-maximised');
  const restored = await assertTabFillsPageArea('un-maximised');
  assert.ok(restored.width < maximised.width || restored.height < maximised.height, JSON.stringify({ maximised, restored }));

  wm('add', 'maximized_vert', 'maximized_horz');
  await waitFor(isMaximised, 'the window maximised again');
  assert.deepEqual(await assertTabFillsPageArea('maximised again'), maximised);

  wm('remove', 'maximized_vert', 'maximized_horz');
  await waitFor(async () => !(await isMaximised()), 'the window un-maximised again');
  // Sizes that fit the screen with the window's frame, from its top-left corner.
  x('xdotool', 'windowmove', wid, '0', '0');
  for (const [width, height] of [[1200, 800], [1400, 900], [1100, 720]]) {
    x('xdotool', 'windowsize', wid, String(width), String(height));
    const area = await assertTabFillsPageArea(`resized to ${width}×${height}`);
    assert.equal(area.width, width);
  }

  wm('add', 'fullscreen');
  await waitFor(isFullscreen, 'the window in full screen');
  const full = await assertTabFillsPageArea('full screen');
  assert.equal(full.width, 1600);
  wm('remove', 'fullscreen');
  await waitFor(async () => !(await isFullscreen()), 'the window out of full screen');
  await assertTabFillsPageArea('out of full screen');
});

test('the page area stops at 1024 × 640, with the menu bar on top of it', async () => {
  if ((await driver.invoke('plugin:window|is_maximized')).ok) wm('remove', 'maximized_vert', 'maximized_horz');
  x('xdotool', 'windowsize', wid, '800', '500');
  const area = await assertTabFillsPageArea('asked for 800×500');
  assert.deepEqual({ width: area.width, height: area.height }, { width: 1024, height: 640 });
  const client = clientGeometry();
  assert.ok(client.height > 640, `the menu bar sits above the page area: ${JSON.stringify(client)}`);
  // The window manager was told the same minimum.
  const hints = x('xprop', '-id', wid, 'WM_NORMAL_HINTS');
  assert.match(hints, new RegExp(`program specified minimum size: 1024 by ${client.height}\\b`), hints);
});

test('the window carries the program icon', () => {
  // _NET_WM_ICON: width, height, then one ARGB value per pixel.
  const values = x('xprop', '-id', wid, '-notype', '32c', '_NET_WM_ICON').replace(/^.*=\s*/s, '').split(',').map((v) => Number(v.trim()));
  const rgba = fs.readFileSync(ICON);
  assert.deepEqual(values.slice(0, 2), [32, 32]);
  const expected = [];
  for (let i = 0; i < rgba.length; i += 4) expected.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  assert.deepEqual(values.slice(2), expected);
});
