// The real vexaro-quicklook with the real player bundle, under Xvfb and a window manager:
// as the build tree has them (the program and <build>/player side by side) and as
// `cmake --install` lays them out (bin/ and share/vexaro-desktop/player/). The files are
// the player's own test files, one of each type the previewer takes, each with a warm top
// and a cool bottom, so the screen tells whether the file is drawn, and upright; and a huge
// file that is not what its name says, or a small one that declares huge contents, refused
// at once in little memory.
//   VEXARO_QUICKLOOK_BIN=<build>/vexaro-quicklook VEXARO_BUILD_DIR=<build> \
//     [VEXARO_QUICKLOOK_SHOTS=<dir>] node --test quicklook_player.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, privateDirs, waitFor } from '../../tests/e2e/harness.mjs';
import { FORMATS, launchQuicklook, makeFixtures, previewInQuicklook, programLines, sogBomb, sparseFile, textureBomb, watchMemory } from '../../tests/e2e/preview_formats.mjs';

const BIN = process.env.VEXARO_QUICKLOOK_BIN;
const BUILD = process.env.VEXARO_BUILD_DIR;

let display;
let scratch;
let shots;
before(async () => {
  assert.ok(BIN && fs.existsSync(BIN), 'VEXARO_QUICKLOOK_BIN names the built program');
  assert.ok(BUILD && fs.existsSync(path.join(BUILD, 'player', 'index.html')), 'VEXARO_BUILD_DIR holds the built player bundle');
  display = await startDisplay({ windowManager: true });
  scratch = privateDirs();
  shots = process.env.VEXARO_QUICKLOOK_SHOTS ?? path.join(scratch.root, 'shots');
  fs.mkdirSync(shots, { recursive: true });
});
after(async () => {
  await display?.stop();
  if (scratch) fs.rmSync(scratch.root, { recursive: true, force: true });
});

// One window at a time: WebKit windows stacked on one display do not show WebGL reliably
// to a screen grab.
describe('vexaro-quicklook with the player bundle', { concurrency: 1 }, () => {
  let files;
  before(() => {
    files = makeFixtures(path.join(scratch.root, 'files'));
  });

  for (const row of FORMATS.filter((r) => r.quicklook)) {
    test(`in the build tree, ${row.name} is drawn without input`, async () => {
      const lines = await previewInQuicklook({ exe: BIN, display: display.display, file: files[row.name], row, shots, label: 'quicklook', privateDirs });
      // The file was served whole, as plain bytes.
      const size = fs.statSync(files[row.name]).size;
      assert.ok(lines.includes(`200 /__previewed__/${row.name} (${size} bytes, application/octet-stream)`), lines.join('\n'));
    });
  }

  test('installed with cmake --install, a glb model is drawn', async () => {
    const prefix = path.join(scratch.root, 'prefix');
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    const exe = path.join(prefix, 'bin', 'vexaro-quicklook');
    const bundle = path.join(prefix, 'share', 'vexaro-desktop', 'player');
    assert.ok(fs.existsSync(exe), 'bin/vexaro-quicklook');
    assert.ok(fs.existsSync(path.join(bundle, 'index.html')), 'share/vexaro-desktop/player/index.html');
    assert.ok(fs.existsSync(path.join(prefix, 'share', 'applications', 'vexaro-quicklook.desktop')));
    assert.ok(!fs.existsSync(path.join(prefix, 'bin', 'player')), 'no bundle next to the installed program');

    const row = FORMATS.find((r) => r.name === 'cube.glb');
    const lines = await previewInQuicklook({ exe, display: display.display, file: files[row.name], row, shots, label: 'quicklook-installed', privateDirs });
    assert.ok(lines.includes(`200 / (${fs.statSync(path.join(bundle, 'index.html')).size} bytes, text/html; charset=utf-8)`), lines.join('\n'));
  });

  test('a 3 GB file that is not a PLY, or a small file of a huge texture or splat count, is refused within seconds, in little memory', async () => {
    const cases = [
      ['huge.ply', (file) => sparseFile(file, 3 * 1024 ** 3), 'huge.ply could not be shown: it is not a PLY file (it does not begin with "ply").'],
      ['bomb.glb', (file) => textureBomb(file, 20000, 20000), 'bomb.glb could not be shown: its textures are too large to preview (400,000,000 pixels in 1 picture; at most 268,435,456 can be shown).'],
      ['bomb.sog', sogBomb, 'bomb.sog could not be shown: it holds too many splats to preview (its meta.json declares 67,108,864; at most 16,777,216 can be shown).'],
    ];
    for (const [name, make, message] of cases) {
      const file = make(path.join(scratch.root, name));
      const run = launchQuicklook(BIN, display.display, file, privateDirs);
      try {
        const watch = watchMemory(run.child.pid);
        const started = Date.now();
        await waitFor(() => run.exit || run.stderr.includes('Page error: '), 'the page to refuse the file', 60000);
        const seconds = (Date.now() - started) / 1000;
        const peak = watch.stop();
        console.log(`${name}: refused in ${seconds.toFixed(1)} s; the program and its web processes held at most ${(peak / 2 ** 20).toFixed(0)} MiB`);
        assert.ok(programLines(run.stderr).includes(`Page error: ${message}`), run.stderr);
        assert.ok(seconds < 30, `refused after ${seconds} s`);
        assert.ok(peak < 1024 * 2 ** 20, `the program held ${(peak / 2 ** 20).toFixed(0)} MiB`);
      } finally {
        await run.stop();
      }
    }
  });

});
