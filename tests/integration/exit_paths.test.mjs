// Exit paths of the real toolkit with a question open: the main window destroyed under
// it, and the loop quit (as on SIGTERM) with a message dialog and a file picker open.
// The worker that asked gets "cancelled", its next wait for the main thread fails instead
// of hanging, and the application object goes promptly.
//   EXIT_PROBE=<exit_probe> node --test exit_paths.test.mjs
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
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

async function probe(mode) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'exit-probe-'));
  const { stdout } = await promisify(execFile)(process.env.EXIT_PROBE, [mode], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: home,
           XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') },
    timeout: 60_000,
  });
  return JSON.parse(stdout);
}

test('the window destroyed under the question', async () => {
  const r = await probe('destroy-window');
  assert.deepEqual({ ...r, exitMs: undefined }, { answer: false, picker: 'not asked', afterEnd: 'MainLoopEnded', exitMs: undefined });
  assert.ok(r.exitMs < 2000, `exit took ${r.exitMs} ms`);
});

test('the loop quit with a question and a picker open', async () => {
  const r = await probe('quit-loop');
  assert.deepEqual({ ...r, exitMs: undefined }, { answer: false, picker: 'cancelled', afterEnd: 'MainLoopEnded', exitMs: undefined });
  assert.ok(r.exitMs < 2000, `exit took ${r.exitMs} ms`);
});
