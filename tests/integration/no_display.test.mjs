// Start-up with no display to open: the program says it could not be built and ends with
// status 101, leaving no single-instance socket behind (the next launch fails the same
// way instead of handing its arguments to a program that is not there).
//   VEXARO_DESKTOP_BIN=<vexaro-desktop> node --test no_display.test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { privateDirs } from '../e2e/harness.mjs';

function launch(dirs, display) {
  const { root, ...xdg } = dirs;
  // Only what is named here: no DISPLAY or WAYLAND_DISPLAY from the caller's session.
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', ...xdg, ...display };
  return spawnSync(process.env.VEXARO_DESKTOP_BIN, [], { env, encoding: 'utf8', timeout: 60_000 });
}

const cases = [
  { name: 'no display at all', display: {}, text: 'error while building vexaro-desktop: cannot open display\n' },
  { name: 'an X display that does not exist', display: { DISPLAY: ':9876' },
    text: 'error while building vexaro-desktop: cannot open display: :9876\n' },
  { name: 'a Wayland display that does not exist', display: { WAYLAND_DISPLAY: 'vexaro-none' },
    text: 'error while building vexaro-desktop: cannot open display: vexaro-none\n' },
];

for (const c of cases) {
  test(c.name, () => {
    const dirs = privateDirs(fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-no-display-')));
    for (let launchNo = 1; launchNo <= 2; launchNo++) {
      const r = launch(dirs, c.display);
      assert.equal(r.status, 101, `launch ${launchNo}: status ${r.status}, stderr: ${r.stderr}`);
      assert.ok(r.stderr.endsWith(c.text), `launch ${launchNo}: ${r.stderr}`);
      assert.equal(r.stdout, '');
    }
    const runtime = path.join(dirs.XDG_RUNTIME_DIR, 'com.vexaro.desktop');
    const left = fs.existsSync(runtime) ? fs.readdirSync(runtime).filter((f) => !f.endsWith('.lock')) : [];
    assert.deepEqual(left, []);
    fs.rmSync(dirs.root, { recursive: true, force: true });
  });
}
