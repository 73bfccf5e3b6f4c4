// Custom-scheme bodies streamed into the real engine: a page served through the
// framework's scheme support fetches multi-megabyte bodies read in bounded chunks on
// workers (known and unknown length), a 206 answer with its headers, a body whose source
// fails midway, and a 404.
//   SCHEME_PROBE=<scheme_probe> node --test scheme_stream.test.mjs
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { startDisplay } from '../e2e/harness.mjs';

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

// The probe's pattern and the page's FNV-1a digest of it.
const patternByte = (i) => (i * 31 + Math.floor(i / 2048)) & 0xff;
function digest(offset, size) {
  let h = 0x811c9dc5;
  for (let i = offset; i < offset + size; i++) h = Math.imul(h ^ patternByte(i), 0x01000193) >>> 0;
  return h;
}

test('streamed bodies arrive whole, in bounded chunks read off the main thread', async () => {
  const { stdout } = await promisify(execFile)(process.env.SCHEME_PROBE, [], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    timeout: 90_000,
    maxBuffer: 1 << 20,
  });
  const { page, native } = JSON.parse(stdout);
  assert.equal(page.error, undefined);

  const big = (8 << 20) + 3;
  assert.deepEqual(page.big, {
    status: 200, statusText: 'OK', type: 'application/octet-stream', length: String(big), range: null, seen: null,
    size: big, fnv: digest(0, big), head: [0, 31, 62, 93],
  });
  const unknown = 5 << 20;
  assert.equal(page.unknown.size, unknown);
  assert.equal(page.unknown.fnv, digest(0, unknown));

  assert.equal(page.partial.status, 206);
  assert.equal(page.partial.statusText, 'Partial Content');
  assert.equal(page.partial.range, 'bytes 10-19/100');
  assert.equal(page.partial.seen, 'bytes=10-19');
  assert.equal(page.partial.length, '10');
  assert.equal(page.partial.fnv, digest(10, 10));

  assert.equal(page.broken, 'failed');
  assert.equal(page.missing.status, 404);
  assert.equal(page.missing.statusText, 'Not Found');

  // Handlers and reads ran on workers, never asked for more than one chunk at a time.
  assert.equal(native.handlerOnMain, false);
  assert.equal(native.readOnMain, false);
  assert.ok(native.largestAsk <= native.chunkSize, JSON.stringify(native));
  assert.ok(native.reads >= Math.floor((big + unknown) / native.chunkSize), JSON.stringify(native));
});
