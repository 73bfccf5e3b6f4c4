// The built player bundle in WebKitGTK, hosted as the programs host it: the page on the
// vexaro-quicklook scheme with the file's description set at document start and a
// "quicklook" message handler (the previewer), or no handler (a launcher tab); media from a
// loopback HTTP origin, as the launcher serves them.
//   PLAYER_PROBE=<player_probe> PLAYER_BUNDLE=<build>/player [PLAYER_SHOTS=<dir>] \
//     node --test player_webkit.test.mjs
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startDisplay } from '../e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { makeFixtures } = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));
const { startServer } = await import(path.join(here, '../../player/e2e/server.mjs'));

const PROBE = process.env.PLAYER_PROBE;
const BUNDLE = process.env.PLAYER_BUNDLE;
const SHOTS = process.env.PLAYER_SHOTS ?? path.join(os.tmpdir(), 'vexaro-player-shots');
const PAGE = 'vexaro-quicklook://preview/';

// Probes run side by side, each on a display of its own: WebKit windows stacked on one
// display do not show a WebGL canvas reliably to a screen grab.
const PARALLEL = 3;
let displays = [];
const idle = [];
const waiting = [];
let scratch, files, server;

async function withDisplay(run) {
  const display = idle.pop() ?? (await new Promise((resolve) => waiting.push(resolve)));
  try {
    return await run(display);
  } finally {
    const next = waiting.shift();
    if (next) next(display);
    else idle.push(display);
  }
}

before(async () => {
  assert.ok(PROBE && existsSync(PROBE), 'PLAYER_PROBE names the probe program');
  assert.ok(BUNDLE && existsSync(path.join(BUNDLE, 'index.html')), 'PLAYER_BUNDLE names a built bundle');
  mkdirSync(SHOTS, { recursive: true });
  scratch = mkdtempSync(path.join(os.tmpdir(), 'vexaro-player-webkit-'));
  files = makeFixtures(path.join(scratch, 'files'));
  server = await startServer({ bundleDir: BUNDLE, filesDir: path.join(scratch, 'files') });
  // One after the other: each picks a display number that is free at that moment.
  for (let i = 0; i < PARALLEL; i++) displays.push(await startDisplay());
  idle.push(...displays);
});

after(async () => {
  await Promise.all(displays.map((d) => d.stop()));
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Runs the probe; resolves with the posted messages, the after-ready result and the screenshot. */
function probe({ name, fileUrl, previewed, handler = true, screenshot, afterReady }) {
  const global = { fileName: name, filePath: previewed ?? `/home/ana/${name}`, fileSize: 0, fileUrl };
  const args = ['--bundle', BUNDLE, '--global', JSON.stringify(global), '--timeout', '60'];
  if (previewed) args.push('--previewed', previewed);
  if (!handler) args.push('--no-handler');
  if (screenshot) args.push('--screenshot', screenshot, '--settle', '300');
  if (afterReady) args.push('--after-ready', afterReady);
  args.push(PAGE);
  return withDisplay(
    (display) =>
      new Promise((resolve, reject) => {
        const env = { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
        execFile(PROBE, args, { env, timeout: 90_000 }, (error, stdout, stderr) => {
          if (error) return reject(new Error(`${error.message}\n${stdout}\n${stderr}`));
          const lines = stdout.split('\n');
          const messages = lines.filter((l) => l.startsWith('message ')).map((l) => JSON.parse(l.slice(8)));
          const result = lines.filter((l) => l.startsWith('result ')).map((l) => JSON.parse(l.slice(7)))[0];
          resolve({ messages, result });
        });
      }),
  );
}

const onScheme = (name) => ({ name, fileUrl: `${PAGE}__previewed__/${encodeURIComponent(name)}`, previewed: files[name] });
const types = (messages) => messages.map((m) => m.type);

/** The colour at a point of a PNG, as [r, g, b] bytes. */
function pixel(file, x, y) {
  const text = execFileSync('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']).toString();
  return text.split(',').map(Number);
}
const warm = ([r, g, b]) => r > g + 40 && r > b + 40;
const cool = ([r, g, b]) => b > r + 40 && b > g + 20;

// The page's checks after "ready": nothing refused by its content policy, and what is on screen.
const afterReadyCheck = `
  return { violations: window.__violations, title: document.title,
           canvases: document.querySelectorAll('canvas').length,
           images: [...document.querySelectorAll('img')].map((i) => i.naturalWidth) };`;

describe('files on the preview scheme, as the previewer shows them', { concurrency: PARALLEL }, () => {
  const cases = [
    { name: 'cube.glb', canvases: 1, look: (shot) => assert.ok(warm(pixel(shot, 400, 165)), 'the warm top face is on top') },
    {
      name: 'sphere-splats.ply',
      canvases: 1,
      look: (shot) => {
        assert.ok(warm(pixel(shot, 400, 200)), 'the warm cap is on top');
        assert.ok(cool(pixel(shot, 400, 430)), 'the cool cap is at the bottom');
      },
    },
    { name: 'pyramid.ply', canvases: 1 },
    { name: 'sphere.splat', canvases: 1 },
    { name: 'bands.png', images: [96] },
    { name: 'bands.exr', canvases: 1 },
  ];
  for (const c of cases) {
    test(`${c.name}: booted, then ready`, async () => {
      const shot = c.look ? path.join(SHOTS, `webkit-${c.name}.png`) : undefined;
      const { messages, result } = await probe({ ...onScheme(c.name), screenshot: shot, afterReady: afterReadyCheck });
      assert.deepEqual(types(messages).slice(0, 2), ['booted', 'ready']);
      assert.deepEqual(result.violations, []);
      assert.equal(result.title, c.name);
      if (c.canvases) assert.equal(result.canvases, c.canvases);
      if (c.images) assert.deepEqual(result.images, c.images);
      if (c.look) {
        // Background at the corner, the file in the middle.
        assert.notDeepEqual(pixel(shot, 400, 300), pixel(shot, 5, 5));
        c.look(shot);
      }
    });
  }

  test('a missing file: booted, then one error', async () => {
    const { messages } = await probe({ name: 'gone.glb', fileUrl: `${PAGE}__previewed__/gone.glb` });
    assert.deepEqual(types(messages), ['booted', 'error']);
    assert.equal(messages[1].message, 'gone.glb could not be shown: the file could not be read (the host answered 404).');
  });

  test('a video on the scheme itself cannot play here: one error', async () => {
    const { messages } = await probe(onScheme('bands.webm'));
    assert.deepEqual(types(messages), ['booted', 'error']);
    assert.match(messages[1].message, /^bands\.webm could not be shown: /);
  });
});

describe('video from the loopback media origin', { concurrency: PARALLEL }, () => {
  const seekAndPlay = `
    const v = document.querySelector('video');
    await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 1.5; });
    const seeked = v.currentTime;
    v.muted = true;
    await v.play();
    const from = v.currentTime;
    await new Promise((r) => setTimeout(r, 500));
    const advanced = v.currentTime - from;
    v.pause();
    return { seeked, advanced, controls: v.controls, violations: window.__violations };`;
  for (const name of ['bands.mp4', 'bands.webm']) {
    test(`${name}: ready, seeks and plays`, async () => {
      const { messages, result } = await probe({ name, fileUrl: `${server.origin}/files/${name}`, afterReady: seekAndPlay });
      assert.deepEqual(types(messages).slice(0, 2), ['booted', 'ready']);
      assert.ok(Math.abs(result.seeked - 1.5) < 0.1, `currentTime after the seek: ${result.seeked}`);
      assert.ok(result.advanced > 0, 'playing moves currentTime');
      assert.equal(result.controls, true);
      assert.deepEqual(result.violations, []);
    });
  }
});

/** How many pixels differ between two PNGs of the same size. */
function differingPixels(a, b) {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', '5%', a, b, 'null:'], { stdio: 'pipe' });
    return 0;
  } catch (error) {
    // compare exits 1 when the pictures differ and prints the count on standard error.
    return Number.parseFloat(error.stderr.toString());
  }
}

describe('orbiting with the mouse', () => {
  test('a drag across the model turns it', async () => {
    const before = path.join(SHOTS, 'webkit-orbit-before.png');
    const afterShot = path.join(SHOTS, 'webkit-orbit-after.png');
    const { name, fileUrl, previewed } = onScheme('cube.glb');
    const global = { fileName: name, filePath: previewed, fileSize: 0, fileUrl };
    await withDisplay(
      (display) =>
        new Promise((resolve, reject) => {
          const env = { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
          const args = ['--bundle', BUNDLE, '--previewed', previewed, '--global', JSON.stringify(global),
            '--screenshot', before, '--settle', '300', '--second-screenshot', afterShot, '--hold', '2500', PAGE];
          const child = spawn(PROBE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
          let out = '';
          child.stdout.on('data', (chunk) => {
            const first = !out.includes('screenshot ');
            out += chunk;
            if (first && out.includes(`screenshot ${before}`)) {
              // A real pointer drag from the middle of the window to the right.
              execFile('xdotool', ['mousemove', '400', '300', 'mousedown', '1', 'mousemove', '460', '300',
                'mousemove', '520', '305', 'mousemove', '580', '310', 'mouseup', '1'], { env });
            }
          });
          const timer = setTimeout(() => child.kill(), 90_000);
          child.on('exit', (code) => {
            clearTimeout(timer);
            if (code === 0) resolve();
            else reject(new Error(`probe exited ${code}: ${out}`));
          });
        }),
    );
    assert.ok(differingPixels(before, afterShot) > 5000, 'the view changed after the drag');
    // Turned about the vertical axis: the warm top stays on top.
    assert.ok(warm(pixel(afterShot, 400, 150)) || warm(pixel(afterShot, 400, 180)), 'the top face is still up');
  });
});

describe('in a launcher tab, without a message handler', () => {
  test('the file is shown and nothing is posted', async () => {
    const { messages, result } = await probe({
      ...onScheme('cube.glb'),
      handler: false,
      afterReady: `
        const end = Date.now() + 30000;
        while (!document.getElementById('status').hidden || !document.querySelector('canvas')) {
          if (Date.now() > end) return { shown: false };
          await new Promise((r) => setTimeout(r, 100));
        }
        return { shown: true, title: document.title, posted: typeof window.webkit?.messageHandlers?.quicklook };`,
    });
    assert.deepEqual(messages, []);
    assert.deepEqual(result, { shown: true, title: 'cube.glb', posted: 'undefined' });
  });
});
