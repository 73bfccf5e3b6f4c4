// Previews in tabs, in the real program: a file of every format the player shows is drawn
// in its tab as it should be, without input; files given on the command line and by a
// later launch open as preview tabs; the file answers a byte range with 206; a video plays
// and seeks from the loopback media origin, whose address stops working when its tab
// closes; a huge file that is not what its name says, or a small picture that declares a
// huge one, is refused at once, the program's memory staying small.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { BIN, desktopEnv, privateDirs, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';
import { closeTab, largeVideo, mainHandle, makeFixtures, openInTab, pictureBomb, showEveryFormatInTabs, sogBomb, sparseFile, textureBomb, treeMemory, watchMemory, zerosGltf } from './preview_formats.mjs';

const SHOTS = path.join(path.dirname(process.env.VEXARO_E2E_SCREENSHOT ?? path.join(process.cwd(), 'x.png')), 'preview-shots');

let display;
let dirs;
let files;

before(async () => {
  display = await startDisplay();
  dirs = privateDirs();
  files = makeFixtures(path.join(dirs.root, 'files'));
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

// The tab pages' window handles, by the name of the file each shows.
async function previewHandles(driver, count) {
  const byName = new Map();
  await waitFor(async () => {
    const handles = await driver.cmd('GET', '/window/handles');
    for (const handle of handles) {
      if ([...byName.values()].includes(handle)) continue;
      await driver.cmd('POST', '/window', { handle });
      const name = await driver.execute('return location.protocol === "vexaro-quicklook:" && window.__VEXARO_QUICKLOOK__ ? window.__VEXARO_QUICKLOOK__.fileName : null;');
      if (name) byName.set(name, handle);
    }
    return byName.size >= count;
  }, `${count} preview tabs`, 60000);
  return byName;
}

async function switchTo(driver, handle) {
  await driver.cmd('POST', '/window', { handle });
}

async function playerState(driver) {
  return waitFor(() => driver.execute('return document.documentElement.dataset.playerState || null;'), 'the player to finish', 60000);
}

const tabState = async (driver) => (await driver.invoke('tab_state')).ok;

// Shows the tab of `name` and waits until the player in it has shown the file.
async function showAndWaitReady(driver, main, handles, name) {
  await switchTo(driver, main);
  const tab = (await tabState(driver)).tabs.find((t) => t.title === name);
  assert.ok(tab, `a tab titled ${name}`);
  assert.equal(tab.productType, 'preview');
  assert.deepEqual(await driver.invoke('activate_tab', { id: tab.id }), { ok: null });
  await switchTo(driver, handles.get(name));
  assert.equal(await playerState(driver), 'ready', `${name} is shown`);
  return tab;
}

const rangeFetch = `
  const info = window.__VEXARO_QUICKLOOK__;
  const r = await fetch(info.fileUrl, { headers: { Range: 'bytes=0-9' } });
  const body = new Uint8Array(await r.arrayBuffer());
  return { status: r.status, range: r.headers.get('content-range'), length: body.length, fileUrl: info.fileUrl, size: info.fileSize };`;

test('a file of every format is drawn in its tab, without input', async () => {
  const desktop = await startDesktop({ display: display.display, dirs });
  try {
    await waitForPage(desktop.driver);
    await showEveryFormatInTabs({ desktop, display: display.display, dirs, files, shots: SHOTS, label: 'tab' });
  } finally {
    await desktop.stop();
  }
});

test('files on the command line open as preview tabs', async () => {
  const names = ['cube.glb', 'sphere-splats.ply', 'bands.png', 'bands.mp4'];
  const desktop = await startDesktop({ display: display.display, dirs, args: names.map((n) => files[n]) });
  try {
    const { driver } = desktop;
    await waitForPage(driver);
    const main = await mainHandle(driver);
    const handles = await previewHandles(driver, names.length);
    await switchTo(driver, main);
    const state = await tabState(driver);
    assert.deepEqual(state.tabs.map((t) => t.title), names, 'one tab per file, in argument order');

    for (const name of names) {
      await showAndWaitReady(driver, main, handles, name);
      const size = fs.statSync(files[name]).size;
      const fileUrl = await driver.execute('return window.__VEXARO_QUICKLOOK__.fileUrl;');
      if (name === 'bands.mp4') {
        // On the media origin, which the player only plays from (its content policy lets
        // no script read it): the range is asked for from here.
        const r = await fetch(fileUrl, { headers: { Range: 'bytes=0-9' } });
        assert.equal(r.status, 206, `${name}: a range of fileUrl`);
        assert.equal(r.headers.get('content-range'), `bytes 0-9/${size}`);
        assert.equal((await r.arrayBuffer()).byteLength, 10);
      } else {
        assert.equal(fileUrl, `vexaro-quicklook://preview/__previewed__/${name}`);
        const fetched = await driver.executeAsync(rangeFetch);
        assert.ok(fetched.ok, JSON.stringify(fetched));
        assert.equal(fetched.ok.status, 206, `${name}: a range of fileUrl`);
        assert.equal(fetched.ok.range, `bytes 0-9/${size}`);
        assert.equal(fetched.ok.length, 10);
      }
      if (name === 'bands.png') {
        assert.deepEqual(await driver.execute('return [...document.querySelectorAll("img")].map((i) => i.naturalWidth);'), [96]);
      }
    }

    // The video plays from the loopback media origin and seeks.
    await showAndWaitReady(driver, main, handles, 'bands.mp4');
    const video = await driver.executeAsync(`
      const v = document.querySelector('video');
      await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 1.5; });
      const seeked = v.currentTime;
      v.muted = true;
      await v.play();
      const from = v.currentTime;
      await new Promise((r) => setTimeout(r, 700));
      const advanced = v.currentTime - from;
      v.pause();
      return { src: v.currentSrc, seeked, advanced };`);
    assert.ok(video.ok, JSON.stringify(video));
    assert.match(video.ok.src, /^http:\/\/127\.0\.0\.1:\d+\/media\/[0-9a-f]{32}\/bands\.mp4$/);
    assert.ok(Math.abs(video.ok.seeked - 1.5) < 0.1, `currentTime after the seek: ${video.ok.seeked}`);
    assert.ok(video.ok.advanced > 0, 'playing moves currentTime');

    // Closing the tab ends its media address.
    const mediaUrl = video.ok.src;
    assert.equal((await fetch(mediaUrl, { headers: { Range: 'bytes=0-1' } })).status, 206);
    await switchTo(driver, main);
    const clipTab = (await tabState(driver)).tabs.find((t) => t.title === 'bands.mp4');
    assert.deepEqual(await driver.invoke('close_tab', { id: clipTab.id }), { ok: null });
    await waitFor(async () => (await fetch(mediaUrl)).status === 404, 'the media address to stop working', 10000);
    assert.ok(!desktop.log.join('').includes('preview 404'), desktop.log.join(''));
  } finally {
    await desktop.stop();
  }
});

test('a later launch opens its files as preview tabs in front of Home', async () => {
  const desktop = await startDesktop({ display: display.display, dirs });
  try {
    const { driver } = desktop;
    await waitForPage(driver);
    const main = await mainHandle(driver);
    assert.deepEqual((await tabState(driver)).tabs, []);
    // A later launch from the files' directory, by relative path: it hands over and ends.
    const later = spawn(BIN, ['cube.glb', 'sphere-splats.ply', 'missing.glb'], {
      cwd: path.dirname(files['cube.glb']),
      env: desktopEnv(display.display, dirs),
      stdio: 'ignore',
    });
    const code = await new Promise((resolve) => later.on('exit', resolve));
    assert.equal(code, 0);
    const handles = await previewHandles(driver, 2);
    await switchTo(driver, main);
    const state = await waitFor(async () => {
      const s = await tabState(driver);
      return s.tabs.length === 2 && s.activeId === s.tabs[1].id ? s : null;
    }, 'both previews, the last one shown');
    assert.deepEqual(state.tabs.map((t) => t.title), ['cube.glb', 'sphere-splats.ply']);
    await switchTo(driver, handles.get('sphere-splats.ply'));
    assert.equal(await playerState(driver), 'ready');
    await switchTo(driver, main);
    await showAndWaitReady(driver, main, handles, 'cube.glb');
  } finally {
    await desktop.stop();
  }
});

test('a huge file that is not what its name says, or a small file of a huge picture or splat count, is refused within seconds, in little memory', async () => {
  const desktop = await startDesktop({ display: display.display, dirs });
  try {
    const { driver } = desktop;
    await waitForPage(driver);
    const main = await mainHandle(driver);
    // Sparse: no room on disk, three gigabytes of zeros to whoever reads it. A PLY is refused
    // for its first bytes; a .splat, which has none to check, for the splats its size makes.
    // The picture is 50 KB that WebKit would decode into 1.6 GB; as a model's texture it took
    // the program to 7 GB; the glTF file of 238 bytes took it to 5.5 GB, and the SOG
    // archive's pictures, 2.6 KB each, to 4.7 GB.
    const huge = 3 * 1024 ** 3;
    const cases = [
      ['huge.ply', (file) => sparseFile(file, huge), 'huge.ply could not be shown: it is not a PLY file (it does not begin with "ply").'],
      ['huge.splat', (file) => sparseFile(file, huge), 'huge.splat could not be shown: it holds too many splats to preview (its size makes 100,663,296; at most 16,777,216 can be shown).'],
      ['bomb.png', (file) => pictureBomb(file, 20000, 20000), 'bomb.png could not be shown: the picture is too large to preview (20,000 × 20,000 pixels; at most 268,435,456 can be shown).'],
      ['bomb.glb', (file) => textureBomb(file, 20000, 20000),
        'bomb.glb could not be shown: its textures are too large to preview (400,000,000 pixels in 1 picture; at most 268,435,456 can be shown).'],
      ['zeros.gltf', zerosGltf, 'zeros.gltf could not be shown: its meshes are too large to preview (2,400,000,000 bytes of vertex data; at most 1,000,000,000 can be shown).'],
      ['bomb.sog', sogBomb, 'bomb.sog could not be shown: it holds too many splats to preview (its meta.json declares 67,108,864; at most 16,777,216 can be shown).'],
      // Frames a little larger than any codec level allows. The page learns their size only
      // when WebKit's decoder reports it, after it has taken its first frames: the memory
      // is let go when the video is refused, but the peak is not bounded here.
      ['large.mp4', (file) => largeVideo(file, 8192, 4368), 'large.mp4 could not be shown: its frames are too large to play (8,192 × 4,368 pixels; at most 35,651,584 can be shown).', { peak: false }],
    ];
    for (const [name, make, message, { peak: boundPeak = true } = {}] of cases) {
      const file = make(path.join(dirs.root, name));
      const before = treeMemory(desktop.pid);
      const watch = watchMemory(desktop.pid);
      const started = Date.now();
      const { state, text } = await openInTab(desktop, display.display, dirs, file);
      const seconds = (Date.now() - started) / 1000;
      const peak = watch.stop();
      console.log(`${name}: refused in ${seconds.toFixed(1)} s; the program and its web processes held ${(before / 2 ** 20).toFixed(0)} MiB before, at most ${(peak / 2 ** 20).toFixed(0)} MiB while`);
      assert.equal(state, 'error');
      assert.equal(text, message);
      assert.ok(seconds < 30, `refused after ${seconds} s`);
      // A new tab's web process and the page take some room; the file's body takes none.
      if (boundPeak) assert.ok(peak - before < 512 * 2 ** 20, `memory grew by ${((peak - before) / 2 ** 20).toFixed(0)} MiB`);
      await closeTab(driver, main, name);
    }
  } finally {
    await desktop.stop();
  }
});
