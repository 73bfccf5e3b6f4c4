// The sign-in screen's background in the real window, on the software renderer these tests
// run with: the scene is drawn, then stands still. It asks for no frames while the screen
// shows, while a product tab covers it or while the window is minimised, draws once more
// when the window changes size, and is still on screen after a tab covered it. Frames are
// counted by wrapping the page's requestAnimationFrame; pixels are read from the screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { launchWithProducts, mainWindowId, privateDirs, sleep, startDisplay, waitFor } from './harness.mjs';

const SPAN_MS = 2000;
const SCREEN = { width: 1600, height: 1000 };
const CLEAR = [0x03, 0x04, 0x0a];

let display, desktop, driver, server, env, wid;

const sceneShown = () =>
  driver.execute('return !!document.querySelector("canvas.sign-in-scene-canvas") && document.visibilityState === "visible";');

// Counts the animation frames the page asks for from now on.
const countFrames = () =>
  driver.execute(`
    if (!window.__framesAsked) {
      window.__framesAsked = 0;
      const ask = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => { window.__framesAsked += 1; return ask(callback); };
    }
    return window.__framesAsked;`);

// Frames the page asked for over the span.
async function framesOver(ms = SPAN_MS) {
  const start = await countFrames();
  await sleep(ms);
  return (await countFrames()) - start;
}

// Waits until the page has asked for no frame over a whole span.
async function settled(what) {
  const end = Date.now() + 30000;
  while ((await framesOver(1000)) > 0) {
    if (Date.now() > end) throw new Error(`the scene never stood still ${what}`);
  }
}

function windowGeometry() {
  const out = execFileSync('xdotool', ['getwindowgeometry', '--shell', wid], { env }).toString();
  const value = (key) => Number(out.match(new RegExp(`^${key}=(\\d+)`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// Pixels of the window's top band (above the sign-in card) that are lit: coloured, not
// the scene's dark clear colour. The aurora lies across the upper part of the view.
function litPixels() {
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env, maxBuffer: 64 << 20 });
  const g = windowGeometry();
  let lit = 0;
  for (let y = g.y + 40; y < g.y + Math.floor(g.height / 4); y += 4) {
    for (let x = g.x; x < g.x + g.width; x += 4) {
      const i = (y * SCREEN.width + x) * 3;
      const [r, gr, b] = [raw[i], raw[i + 1], raw[i + 2]];
      const brighter = Math.max(r - CLEAR[0], gr - CLEAR[1], b - CLEAR[2]);
      const spread = Math.max(r, gr, b) - Math.min(r, gr, b);
      if (brighter > 40 && spread > 30) lit++;
    }
  }
  return lit;
}

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>Cover - Vexaro</title><style>html,body{margin:0;height:100%;background:#808080}</style>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  // Nobody is signed in (no keyring on this bus): the page shows the sign-in screen.
  desktop = await launchWithProducts({
    display: display.display,
    dirs: privateDirs(),
    products: [{ productType: 'cover', label: 'Cover', origin: `http://127.0.0.1:${server.address().port}/cover`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
  await waitFor(sceneShown, 'the sign-in background');
  wid = mainWindowId(env.DISPLAY);
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('the background is drawn once and then rests, shown, covered and minimised', async () => {
  await settled('with the screen shown');
  assert.equal(await framesOver(), 0, 'frames asked with the sign-in screen shown');
  const lit = litPixels();
  assert.ok(lit > 50, `the still scene on screen: ${lit} lit pixels`);

  // A new size (the window leaves or takes the maximised state) draws the scene again,
  // once, at that size.
  const maximised = async () => (await driver.invoke('plugin:window|is_maximized')).ok;
  const wasMaximised = await maximised();
  const size = windowGeometry();
  const start = await countFrames();
  await driver.invoke('plugin:window|toggle_maximize');
  await waitFor(async () => (await maximised()) !== wasMaximised, 'the window state');
  await waitFor(async () => (await countFrames()) > start, 'a frame at the new size');
  assert.notDeepEqual(windowGeometry(), size);
  await settled('after the resize');
  assert.ok(litPixels() > 50, 'the scene at the new size');

  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'cover' }), { ok: 1 });
  await waitFor(async () => (await driver.invoke('tab_state')).ok.tabs.every((t) => !t.loading), 'the tab loaded');
  await settled('under the tab');
  assert.equal(await framesOver(), 0, 'frames asked under the tab');

  assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
  await waitFor(sceneShown, 'the sign-in screen again');
  await settled('shown again');
  assert.ok(litPixels() > 50, 'the scene on screen again after the tab');

  execFileSync('xdotool', ['windowminimize', '--sync', wid], { env });
  await waitFor(async () => (await driver.execute('return document.visibilityState;')) === 'hidden', 'the page hidden');
  assert.equal(await framesOver(), 0, 'frames asked while minimised');
});
