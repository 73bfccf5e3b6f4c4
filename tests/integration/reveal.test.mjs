// A finished download shown in the file manager, on a private session bus: the file
// manager is asked without the main loop ever waiting for it, and the folder opens in the
// desktop's handler when the file manager is missing or does not answer in time.
//   REVEAL_PROBE=<reveal_probe> run_with_session_bus.sh without-keyring node --test reveal.test.mjs
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { test } from 'node:test';

// The handler gets the folder as a URI or, GIO's choice for local files, as a path.
const openedFolder = (r) => r.opened === r.folder || r.opened === r.folderPath;

async function probe(mode) {
  const { stdout } = await promisify(execFile)(process.env.REVEAL_PROBE, [mode], { timeout: 60_000 });
  return JSON.parse(stdout);
}

test('a file manager that answers shows the file; nothing else opens', async () => {
  const r = await probe('answered');
  assert.deepEqual(r.shown, [r.file]);
  assert.equal(r.opened, '');
  assert.ok(r.returnedMs < 100, `the call took ${r.returnedMs} ms`);
});

test('a file manager that never answers: the folder opens after the timeout, the loop running meanwhile', async () => {
  const r = await probe('silent');
  assert.deepEqual(r.shown, [r.file]);
  assert.ok(openedFolder(r), JSON.stringify(r));
  assert.ok(r.returnedMs < 100, `the call took ${r.returnedMs} ms`);
  assert.ok(r.elapsedMs >= 4500, `the folder opened after ${r.elapsedMs} ms`);
  // A 20 ms timer kept firing while the file manager was waited for.
  assert.ok(r.ticks >= r.elapsedMs / 20 / 2, JSON.stringify(r));
});

test('no file manager on the bus: the folder opens', async () => {
  const r = await probe('absent');
  assert.deepEqual(r.shown, []);
  assert.ok(openedFolder(r), JSON.stringify(r));
  assert.ok(r.elapsedMs < 4000, `the folder opened after ${r.elapsedMs} ms`);
});
