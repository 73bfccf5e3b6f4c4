// The file-type notice on Home in the real program, against the desktop's own MIME
// associations (GIO) in a private XDG tree: it names the types the launcher does not open,
// a claim the desktop refuses says so and keeps the notice, a claim it grants makes the
// launcher's desktop file the default and the notice goes, and a dismissed notice stays
// away in the next launch. Home needs a signed-in user: each launch signs in against the
// loopback authority. Clicks go through the X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  BIN,
  clickInPage,
  desktopEnv,
  installDesktopTypes,
  sleep,
  startDesktop,
  startSignInWorld,
  waitFor,
  waitForPage,
} from './harness.mjs';

const TYPES = ['model/x-ply', 'model/gltf-binary', 'model/x-splat', 'model/x-spz', 'model/x-sog', 'model/x-ksplat'];
const REFUSED =
  'The system did not change the default application. You can also set it in your file manager, under Open With.';
const sentence = (extensions) =>
  `Open 3D files with Vexaro: ${extensions}. Your desktop opens some of these with a viewer that cannot read gaussian splats.`;

let world, display, dirs, bin, PATH, browserFile;

// What GIO in the private tree names as the default application of `type`.
const gioDefault = (type) =>
  /: (.*)\n/.exec(execFileSync('gio', ['mime', type], { env: desktopEnv(display.display, dirs, { PATH }) }).toString())?.[1] ??
  null;

const notice = (driver) =>
  driver.execute(`
    const bar = document.querySelector('.file-association-banner');
    if (!bar) return null;
    const detail = bar.querySelector('.notice-bar-detail');
    const button = bar.querySelector('button.p-button');
    return { sentence: bar.querySelector('.notice-bar-sentence').textContent, detail: detail && detail.textContent,
             button: button.textContent.trim(), disabled: button.disabled };`);

// Starts the program on the private tree and signs in until Home shows.
async function launchToHome() {
  const desktop = await startDesktop({ display: display.display, dirs, env: { PATH } });
  const { driver } = desktop;
  try {
    await waitForPage(driver);
    await driver.setTimeouts(60000);
    const seen = () =>
      driver.execute(
        "return document.querySelector('.launcher-home') ? 'home' : document.querySelector('.sign-in-card button') ? 'sign-in' : null;",
      );
    if ((await waitFor(seen, 'Home or the sign-in screen', 30000)) === 'sign-in') {
      await clickInPage(driver, display.display, '.sign-in-card button');
      await waitFor(async () => (await driver.invoke('auth_status')).ok?.signedIn, 'the program to be signed in', 30000).catch(
        (error) => {
          throw new Error(`${error.message}; the browser landed at ${browserFile('landed')} ${browserFile('errors')}`);
        },
      );
      await waitFor(async () => (await seen()) === 'home', 'Home', 30000);
    }
    return desktop;
  } catch (error) {
    await desktop.stop();
    throw new Error(`${error.message}; the program logged ${desktop.log.join('').slice(-2000)}`);
  }
}

before(async () => {
  world = await startSignInWorld({ windowManager: true });
  ({ display, dirs, browserFile } = world);
  // Another viewer opens PLY files; nothing opens the others. The launcher's own program
  // is not on PATH yet, so the desktop does not offer it.
  bin = installDesktopTypes(dirs, ['model/x-ply=org.example.MeshViewer.desktop']);
  PATH = `${bin}:${process.env.PATH}`;
});

after(async () => {
  await world?.stop();
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

test('the notice claims the types through the desktop; a refusal keeps it with a hint', async () => {
  assert.equal(gioDefault('model/x-ply'), 'org.example.MeshViewer.desktop');
  const desktop = await launchToHome();
  const { driver } = desktop;
  try {
    const shown = await waitFor(() => notice(driver), 'the file-type notice', 30000);
    assert.deepEqual(shown, {
      sentence: sentence('.ply, .glb, .splat, .spz, .sog, .ksplat'),
      detail: null,
      button: 'Use Vexaro',
      disabled: false,
    });

    // Without its program on PATH the desktop has no launcher to make the default.
    await clickInPage(driver, display.display, '.file-association-banner button.p-button');
    await waitFor(async () => (await notice(driver))?.detail === REFUSED, 'the refusal', 30000);
    assert.deepEqual(await notice(driver), { ...shown, detail: REFUSED });
    assert.match(desktop.log.join(''), /could not claim public\.polygon-file-format: /);
    assert.equal(gioDefault('model/x-ply'), 'org.example.MeshViewer.desktop');

    // With it, the claim goes through. Every label the button shows is recorded.
    fs.symlinkSync(BIN, path.join(bin, 'vexaro-desktop'));
    await driver.execute(`
      const record = () => {
        const button = document.querySelector('.file-association-banner button.p-button');
        const label = button ? button.textContent.trim() : null;
        if (window.__labels.at(-1) !== label) window.__labels.push(label);
      };
      window.__labels = [];
      record();
      new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    await clickInPage(driver, display.display, '.file-association-banner button.p-button');
    await waitFor(async () => (await notice(driver)) === null, 'the notice to go', 30000);
    assert.deepEqual(await driver.execute('return window.__labels;'), ['Use Vexaro', 'Asking the system…', null]);

    for (const type of TYPES) assert.equal(gioDefault(type), 'vexaro-desktop.desktop', type);
    const rows = (await driver.invoke('preview_default_handler_state')).ok;
    assert.deepEqual(
      rows.map((r) => [r.extension, r.current, r.ours]),
      ['ply', 'glb', 'splat', 'spz', 'sog', 'ksplat'].map((e) => [e, 'com.vexaro.desktop', true]),
    );
  } finally {
    await desktop.stop();
  }
});

test('a dismissed notice stays away in the next launch', async () => {
  // The launcher opens all but PLY files, which another viewer has taken back.
  if (!fs.existsSync(path.join(bin, 'vexaro-desktop'))) fs.symlinkSync(BIN, path.join(bin, 'vexaro-desktop'));
  const list = path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list');
  const browser = fs.readFileSync(list, 'utf8').split('\n').filter((line) => line.startsWith('x-scheme-handler/'));
  const ours = TYPES.slice(1).map((type) => `${type}=vexaro-desktop.desktop`);
  fs.writeFileSync(list, ['[Default Applications]', ...browser, 'model/x-ply=org.example.MeshViewer.desktop', ...ours, ''].join('\n'));
  assert.equal(gioDefault('model/x-ply'), 'org.example.MeshViewer.desktop');

  let desktop = await launchToHome();
  try {
    const shown = await waitFor(() => notice(desktop.driver), 'the file-type notice', 30000);
    assert.equal(shown.sentence, sentence('.ply'));
    await clickInPage(desktop.driver, display.display, '.file-association-banner .notice-bar-dismiss');
    await waitFor(async () => (await notice(desktop.driver)) === null, 'the notice to go');
  } finally {
    await desktop.stop();
  }

  desktop = await launchToHome();
  try {
    // The desktop still opens PLY files elsewhere, yet Home asks nothing and shows no notice.
    assert.equal((await desktop.driver.invoke('preview_default_handler_state')).ok[0].ours, false);
    await sleep(1500);
    assert.equal(await notice(desktop.driver), null);
    assert.equal(
      await desktop.driver.execute("return localStorage.getItem('vexaro.desktop.fileAssociations.dismissed');"),
      'true',
    );
    assert.equal(gioDefault('model/x-ply'), 'org.example.MeshViewer.desktop');
  } finally {
    await desktop.stop();
  }
});
