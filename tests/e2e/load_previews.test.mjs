// A preview tab's page in the real program asks for 1,000 byte ranges of its file at once,
// through WebKit to the program's preview scheme: every answer is a 206 with the right
// Content-Range and bytes, the program answers afterwards, and it holds no more open files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { after, before, test } from 'node:test';

import { openFileCount, privateDirs, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';

const REQUESTS = 1000;
const SIZE = 200_003;

let display, desktop, driver, dirs, file, bytes;

const openFds = () => openFileCount(desktop.pid);

// FNV-1a over bytes, as the page computes it.
function fnv(data) {
  let h = 0x811c9dc5;
  for (const b of data) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h;
}

// The ranges asked for: bounded, open-ended, suffix and past-the-end forms, spread over the file.
function ranges() {
  const out = [];
  let seed = 12345;
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed % n;
  };
  for (let i = 0; i < REQUESTS; i++) {
    const start = next(SIZE);
    switch (i % 4) {
      case 0:
        out.push({ header: `bytes=${start}-${Math.min(start + next(65536), SIZE - 1)}` });
        break;
      case 1:
        out.push({ header: `bytes=${SIZE - 1 - next(4096)}-` });
        break;
      case 2:
        out.push({ header: `bytes=-${1 + next(8192)}` });
        break;
      default:
        // An end past the file's last byte stops at it.
        out.push({ header: `bytes=${SIZE - 10 - next(100)}-${SIZE + next(1000)}` });
    }
  }
  for (const r of out) {
    const [a, b] = r.header.slice(6).split('-');
    const first = a === '' ? SIZE - Number(b) : Number(a);
    const last = a === '' || b === '' ? SIZE - 1 : Math.min(Number(b), SIZE - 1);
    r.expected = { range: `bytes ${first}-${last}/${SIZE}`, length: last - first + 1, hash: fnv(bytes.subarray(first, last + 1)) };
  }
  return out;
}

before(async () => {
  display = await startDisplay();
  dirs = privateDirs();
  // A PLY file with no points, followed by bytes that differ from offset to offset.
  const header = Buffer.from('ply\nformat binary_little_endian 1.0\nelement vertex 0\nend_header\n');
  bytes = Buffer.alloc(SIZE);
  header.copy(bytes);
  for (let i = header.length; i < SIZE; i++) bytes[i] = (i * 131 + (i >> 9)) & 0xff;
  file = path.join(dirs.root, 'load.ply');
  fs.writeFileSync(file, bytes);
  // The file opens as a preview tab, as one given on the command line does.
  desktop = await startDesktop({ display: display.display, dirs, args: [file] });
  driver = desktop.driver;
  await waitForPage(driver);
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

// Switches the session to the preview tab's page; returns both pages' handles.
async function switchToPreview() {
  const pages = await waitFor(async () => {
    const found = {};
    for (const handle of await driver.cmd('GET', '/window/handles')) {
      await driver.cmd('POST', '/window', { handle });
      const what = await driver.execute('return location.protocol === "vexaro-quicklook:" ? (window.__VEXARO_QUICKLOOK__ ? "preview" : null) : (window.__VEXARO_IPC__ ? "main" : null);');
      if (what) found[what] = handle;
    }
    return found.main && found.preview ? found : null;
  }, 'the preview tab’s page', 60000);
  await driver.cmd('POST', '/window', { handle: pages.preview });
  return pages;
}

test(`${REQUESTS} concurrent range requests on the preview scheme are all answered right`, async () => {
  const { main, preview } = await switchToPreview();
  const fileUrl = await driver.execute('return window.__VEXARO_QUICKLOOK__.fileUrl;');
  assert.equal(fileUrl, 'vexaro-quicklook://preview/__previewed__/load.ply');

  // One range first, so whatever the first request opens once is open before counting.
  const one = await driver.executeAsync(`const r = await fetch(args[0], { headers: { Range: 'bytes=0-2' } }); return [r.status, await r.text()];`, [fileUrl]);
  assert.deepEqual(one, { ok: [206, 'ply'] });
  const fdsBefore = openFds();

  const asked = ranges();
  const started = Date.now();
  const answered = await driver.executeAsync(
    `const fnv = (data) => { let h = 0x811c9dc5; for (const b of data) h = Math.imul(h ^ b, 0x01000193) >>> 0; return h; };
     // Every request is started before any answer is read.
     const pending = args[1].map((header) => fetch(args[0], { headers: { Range: header } }));
     return await Promise.all(pending.map(async (p) => {
       try {
         const r = await p;
         const body = new Uint8Array(await r.arrayBuffer());
         return { status: r.status, range: r.headers.get('content-range'), length: body.length, hash: fnv(body) };
       } catch (e) {
         return { error: String(e) };
       }
     }));`,
    [fileUrl, asked.map((r) => r.header)],
  );
  const elapsed = Date.now() - started;
  assert.ok(answered.ok, JSON.stringify(answered));
  assert.equal(answered.ok.length, REQUESTS);
  const wrong = answered.ok
    .map((got, i) => ({ header: asked[i].header, got, expected: { status: 206, ...asked[i].expected } }))
    .filter(({ got, expected }) => !isDeepStrictEqual(got, expected));
  assert.equal(wrong.length, 0, `${wrong.length} of ${REQUESTS} answers wrong, as ${JSON.stringify(wrong.slice(0, 3))}`);

  // Still answering: the main page's commands, and another range from the scheme.
  await driver.cmd('POST', '/window', { handle: main });
  assert.equal((await driver.invoke('tab_state')).ok.tabs.length, 1);
  await driver.cmd('POST', '/window', { handle: preview });
  const again = await driver.executeAsync(`const r = await fetch(args[0], { headers: { Range: 'bytes=-3' } }); return [r.status, r.headers.get('content-range')];`, [fileUrl]);
  assert.deepEqual(again, { ok: [206, `bytes ${SIZE - 3}-${SIZE - 1}/${SIZE}`] });

  // Every file the answers opened is closed again once they are sent.
  const fdsAfter = await waitFor(() => (openFds() <= fdsBefore ? openFds() : null), 'the answers’ files to close', 10000).catch(() => openFds());
  console.log(`${REQUESTS} ranges answered in ${elapsed} ms; the program's open files before ${fdsBefore}, after ${fdsAfter}`);
  assert.ok(fdsAfter <= fdsBefore, `open files before ${fdsBefore}, after ${fdsAfter}`);
});
