// A video preview in the real program under a flood of slow clients: strangers keep
// connecting to the loopback media origin and send their request heads a byte at a time,
// coming back whenever the program closes them. Meanwhile the tab reloads its video, seeks
// and plays it, and a range of its address is still answered; the strangers get no answer,
// every one of them is closed by the program, and the origin's threads stay bounded.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { privateDirs, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { makeFixtures } = await import(path.join(here, '../../player/tools/make-fixtures.mjs'));

// Twice the connections the origin once took in all.
const STRANGERS = 128;

let display, dirs, files, desktop, driver;
let flood = null;

before(async () => {
  display = await startDisplay();
  dirs = privateDirs();
  files = makeFixtures(path.join(dirs.root, 'files'));
  assert.ok(files['bands.mp4'], 'fixture bands.mp4');
  desktop = await startDesktop({ display: display.display, dirs, args: [files['bands.mp4']] });
  driver = desktop.driver;
  await waitForPage(driver);
});

after(async () => {
  flood?.stop();
  await desktop?.stop();
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

// Strangers on `port`: each connects, sends "GET /media/" and then one more byte every
// second, and connects again half a second after the program closes it.
function startFlood(port) {
  const state = { connected: 0, closedByProgram: 0, answered: 0, sockets: new Set(), stopped: false };
  const open = () => {
    if (state.stopped) return;
    const socket = net.connect(port, '127.0.0.1');
    state.sockets.add(socket);
    let timer = null;
    socket.on('connect', () => {
      state.connected++;
      socket.write('GET /media/');
      timer = setInterval(() => socket.write('a'), 1000);
    });
    socket.on('data', () => state.answered++);
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      state.sockets.delete(socket);
      if (state.stopped) return;
      state.closedByProgram++;
      setTimeout(open, 500);
    });
  };
  for (let i = 0; i < STRANGERS; i++) open();
  state.stop = () => {
    state.stopped = true;
    for (const s of state.sockets) s.destroy();
  };
  return state;
}

// Switches the session to the preview tab's page once the player has shown the file.
async function switchToPreview() {
  const handle = await waitFor(async () => {
    for (const h of await driver.cmd('GET', '/window/handles')) {
      await driver.cmd('POST', '/window', { handle: h });
      if (await driver.execute('return location.protocol === "vexaro-quicklook:" && !!window.__VEXARO_QUICKLOOK__;')) return h;
    }
    return null;
  }, 'the preview tab’s page', 60000);
  await driver.cmd('POST', '/window', { handle });
  const state = await waitFor(() => driver.execute('return document.documentElement.dataset.playerState || null;'), 'the player to finish', 60000);
  assert.equal(state, 'ready');
}

// The program's threads that serve the media origin.
function originThreads(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).filter((tid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'media-origin';
    } catch {
      return false;
    }
  }).length;
}

test('slow strangers do not keep a video preview from playing', async () => {
  await switchToPreview();
  const mediaUrl = await driver.execute('return document.querySelector("video").currentSrc;');
  assert.match(mediaUrl, /^http:\/\/127\.0\.0\.1:\d+\/media\/[0-9a-f]{32}\/bands\.mp4$/);
  const port = Number(new URL(mediaUrl).port);

  flood = startFlood(port);
  await waitFor(() => flood.connected >= STRANGERS, 'every stranger to connect', 30000);

  // The tab loads its video again, seeks and plays, all of it through new requests.
  const video = await driver.executeAsync(`
    const v = document.querySelector('video');
    v.muted = true;
    await new Promise((resolve, reject) => {
      v.addEventListener('loadeddata', resolve, { once: true });
      v.addEventListener('error', () => reject(new Error('media error ' + (v.error && v.error.code))), { once: true });
      v.load();
    });
    await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 1.5; });
    const seeked = v.currentTime;
    await v.play();
    const from = v.currentTime;
    await new Promise((r) => {
      const moved = () => { if (v.currentTime > from) { v.removeEventListener('timeupdate', moved); r(); } };
      v.addEventListener('timeupdate', moved);
    });
    v.pause();
    return { seeked, advanced: v.currentTime - from };`);
  assert.ok(video.ok, JSON.stringify(video));
  assert.ok(Math.abs(video.ok.seeked - 1.5) < 0.1, `currentTime after the seek: ${video.ok.seeked}`);
  assert.ok(video.ok.advanced > 0, 'playing moves currentTime');

  const range = await fetch(mediaUrl, { headers: { Range: 'bytes=0-9' } });
  assert.equal(range.status, 206);
  assert.equal((await range.arrayBuffer()).byteLength, 10);

  // Every first stranger is closed by the program (pushed out by newer connections or at
  // its head's deadline), none of them answered.
  await waitFor(() => flood.closedByProgram >= STRANGERS, 'the program to close the strangers', 30000);
  assert.equal(flood.answered, 0, 'a stranger got an answer');
  const threads = originThreads(desktop.pid);
  assert.ok(threads >= 1 && threads <= 33, `the media origin runs ${threads} threads`);
  console.log(`${flood.connected} stranger connections, ${flood.closedByProgram} closed by the program; ${threads} origin threads`);
  flood.stop();
  flood = null;
});
