// Time from asking for a preview to the player having shown it, for a large splat file
// (50 MB by default), in the real program on software rendering.
//
//   node bench/preview_ready.mjs [--mb 50] [--reps 3]
//
// The preview is asked for the way a file manager or a second launch asks: a later launch
// of the program with the file, which the running program opens with the same
// open_preview_tab that preview_file calls (preview_file itself is granted to no page).
// The clock starts just before that launch and stops at the first poll (every 20 ms) that
// finds the player's "ready" mark in the tab. See bench/README.md.
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO } from './paths.mjs';
import { desktopEnv, privateDirs, sleep, startDesktop, startDisplay, waitForPage } from '../tests/e2e/harness.mjs';
import { requireFile, startSessionBus } from './lib.mjs';
import { recordResults } from './results.mjs';

const { values } = parseArgs({ options: { mb: { type: 'string', default: '50' }, reps: { type: 'string', default: '3' } } });
requireFile(BIN, BUILD_HINT);
const { splatFile } = await import(path.join(REPO, 'player/tools/make-fixtures.mjs'));

const dirs = privateDirs();
const bus = await startSessionBus(dirs.root);
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
const display = await startDisplay({ windowManager: true });
// The .splat format holds 32 bytes per splat.
const splats = Math.round((Number(values.mb) * 1e6) / 32);
const file = path.join(dirs.root, 'big.splat');
fs.writeFileSync(file, splatFile(splats));
console.log(`file: ${file}, ${(fs.statSync(file).size / 1e6).toFixed(1)} MB, ${splats} splats`);

const desktop = await startDesktop({ display: display.display, dirs });
const times = [];
try {
  const { driver } = desktop;
  await waitForPage(driver);
  const main = await driver.cmd('GET', '/window');
  const known = new Set(await driver.cmd('GET', '/window/handles'));
  for (let rep = 0; rep < Number(values.reps); rep++) {
    const start = performance.now();
    const later = spawn(BIN, [file], { env: desktopEnv(display.display, dirs), stdio: 'ignore' });
    await new Promise((resolve) => later.on('exit', resolve));
    let tab = null;
    let shown = null;
    while (shown === null) {
      if (!tab) {
        for (const handle of await driver.cmd('GET', '/window/handles')) {
          if (known.has(handle)) continue;
          known.add(handle);
          tab = handle;
          await driver.cmd('POST', '/window', { handle });
        }
      } else {
        const state = await driver.execute('return document.documentElement.dataset.playerState || null;');
        if (state) shown = state;
      }
      if (shown === null) await sleep(20);
    }
    const ms = performance.now() - start;
    console.log(`run ${rep + 1}: ${shown} after ${ms.toFixed(0)} ms`);
    times.push(ms);
    await driver.cmd('POST', '/window', { handle: main });
    const state = (await driver.invoke('tab_state')).ok;
    for (const t of state.tabs) await driver.invoke('close_tab', { id: t.id });
    await sleep(1000);
  }
} finally {
  await desktop.stop();
  await display.stop();
  await bus.stop();
  fs.rmSync(dirs.root, { recursive: true, force: true });
}
times.sort((a, b) => a - b);
recordResults({ mb: Number(values.mb), runs: times.length, median: times[Math.floor(times.length / 2)], best: times[0] });
console.log(`median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms`);
