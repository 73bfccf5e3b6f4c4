// The real-window preview table again with every processor kept busy: the file of every
// format is drawn in a vexaro-desktop tab, and every type vexaro-quicklook takes in its
// window, without input, as on a quiet machine. The busy processes are started here and
// stopped again when the test ends. This test runs alone (it takes the whole machine).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { privateDirs, startDesktop, startDisplay, waitForPage } from './harness.mjs';
import { FORMATS, makeFixtures, previewInQuicklook, showEveryFormatInTabs, withBusyMachine } from './preview_formats.mjs';

const QUICKLOOK = process.env.VEXARO_QUICKLOOK_BIN;
const SHOTS = path.join(path.dirname(process.env.VEXARO_E2E_SCREENSHOT ?? path.join(process.cwd(), 'x.png')), 'preview-busy-shots');

let display;
let dirs;
let files;

before(async () => {
  assert.ok(QUICKLOOK && fs.existsSync(QUICKLOOK), 'VEXARO_QUICKLOOK_BIN names the built previewer');
  display = await startDisplay({ windowManager: true });
  dirs = privateDirs();
  files = makeFixtures(path.join(dirs.root, 'files'));
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await display?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

test('on a busy machine, every format is drawn without input in both programs', async () => {
  await withBusyMachine(async () => {
    const desktop = await startDesktop({ display: display.display, dirs });
    try {
      await waitForPage(desktop.driver);
      await showEveryFormatInTabs({ desktop, display: display.display, dirs, files, shots: SHOTS, label: 'busy-tab' });
    } finally {
      await desktop.stop();
    }
    for (const row of FORMATS.filter((r) => r.quicklook)) {
      await previewInQuicklook({ exe: QUICKLOOK, display: display.display, file: files[row.name], row, shots: SHOTS, label: 'busy-quicklook', privateDirs });
    }
  });
});
