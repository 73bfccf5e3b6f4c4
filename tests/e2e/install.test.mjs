// The README's install steps, as it gives them, from a fresh clone: `scripts/run.sh`
// (which builds and starts the launcher; its window is closed again), then `cmake --install
// build-run` into a prefix of its own. The installed program is then run from there: it
// starts, carries its icon, and finds what it needs relative to itself (its page, and the
// player bundle a preview needs). An install into the system prefix refreshes the
// desktop's caches; any other prefix is left without them.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { desktopEnv, mainWindowId, privateDirs, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CMAKE = process.env.VEXARO_CMAKE || 'cmake';
const ICON_SIZES = [32, 128, 256, 512];
// Where the clone is made, the same place each run so that a compiler cache (when the
// machine has one) serves the next run.
const WORK = path.join(process.env.VEXARO_BUILD_DIR || os.tmpdir(), 'install-test');
const CLONE = path.join(WORK, 'clone');
const BUILD = path.join(CLONE, 'build-run');
// The launcher started here must reach no outside service: every one points at a closed
// loopback port.
const NOWHERE = 'http://127.0.0.1:9';
const SETTINGS = [
  '-DVEXARO_PLATFORM_DOMAIN=vexaro.test',
  `-DVEXARO_SIGN_IN_ORIGIN=${NOWHERE}`,
  `-DVEXARO_API_BASE=${NOWHERE}`,
  `-DVEXARO_WEBSITE_BASE=${NOWHERE}`,
  '-DVEXARO_UPDATE_CDN_HOST=127.0.0.1:9',
  '-DVEXARO_MODEL_STORE_HOST=127.0.0.1:9',
  '-DVEXARO_TRANSLATOR_CDN_HOST=127.0.0.1:9',
].join(' ');

let display, prefix;

function install(destination) {
  return execFileSync(CMAKE, ['--install', BUILD, '--prefix', destination], { encoding: 'utf8' });
}

// What a fresh clone holds: the tracked files (and new ones not ignored) as they are now.
function freshClone() {
  fs.rmSync(CLONE, { recursive: true, force: true });
  const listed = execFileSync('git', ['-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'])
    .toString()
    .split('\0')
    .filter(Boolean);
  for (const file of listed) {
    const from = path.join(ROOT, file);
    if (!fs.existsSync(from)) continue; // deleted, not yet committed
    fs.mkdirSync(path.dirname(path.join(CLONE, file)), { recursive: true });
    fs.cpSync(from, path.join(CLONE, file), { verbatimSymlinks: true });
  }
}

// `scripts/run.sh` as the README gives it; once its window is up it is closed as the desktop
// does at logout. The build is what the install then takes.
async function readmeRun() {
  const env = {
    ...desktopEnv(display.display, privateDirs(path.join(WORK, 'run-home'))),
    VEXARO_CMAKE_ARGS: SETTINGS,
    // The npm packages come from the machine's cache where it has them.
    ...(process.env.VEXARO_NPM_CACHE ? { npm_config_cache: process.env.VEXARO_NPM_CACHE, npm_config_prefer_offline: 'true' } : {}),
  };
  // The compiler cache of the build that runs this test when it has one (the clone compiles
  // the same sources with the same flags, in another directory), else one of its own.
  if (process.env.VEXARO_CCACHE) {
    env.CMAKE_CXX_COMPILER_LAUNCHER = process.env.VEXARO_CCACHE;
    env.CMAKE_C_COMPILER_LAUNCHER = process.env.VEXARO_CCACHE;
    env.CCACHE_DIR = process.env.CCACHE_DIR || path.join(WORK, 'ccache');
    env.CCACHE_BASEDIR = CLONE;
    env.CCACHE_NOHASHDIR = 'true';
  }
  const log = [];
  const child = spawn('bash', [path.join(CLONE, 'scripts/run.sh')], { cwd: WORK, env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => log.push(`${d}`));
  child.stderr.on('data', (d) => log.push(`${d}`));
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const xenv = { ...process.env, DISPLAY: display.display };
  const windowUp = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Vexaro$'], { env: xenv }).toString().trim();
    } catch {
      return '';
    }
  };
  const ended = { code: undefined };
  exited.then((code) => (ended.code = code));
  await waitFor(() => windowUp() || ended.code !== undefined, 'scripts/run.sh to build and start the launcher', 1500000);
  assert.equal(ended.code, undefined, `scripts/run.sh ended without a window:\n${log.join('')}`);
  // run.sh hands its process over to the program.
  assert.match(fs.readFileSync(`/proc/${child.pid}/cmdline`, 'utf8'), /build-run\/vexaro-desktop/);
  child.kill('SIGTERM');
  assert.equal(await exited, 0, log.join(''));
}

before(async () => {
  prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-prefix-'));
  display = await startDisplay({ windowManager: true });
  fs.mkdirSync(WORK, { recursive: true });
  freshClone();
  await readmeRun();
});

after(async () => {
  await display?.stop();
  if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
});

test('the install lays out the programs, the player bundle, the desktop entries and the icons', () => {
  const out = install(prefix);
  const at = (p) => path.join(prefix, p);
  for (const program of ['bin/vexaro-desktop', 'bin/vexaro-quicklook']) {
    assert.ok(fs.statSync(at(program)).mode & 0o111, `${program} is executable`);
  }
  assert.ok(fs.statSync(at('share/vexaro-desktop/player/index.html')).isFile());
  for (const entry of ['vexaro-desktop', 'vexaro-quicklook']) {
    const file = at(`share/applications/${entry}.desktop`);
    assert.match(fs.readFileSync(file, 'utf8'), /^Icon=vexaro-desktop$/m, entry);
    const check = spawnSync('desktop-file-validate', [file], { encoding: 'utf8' });
    assert.equal(check.status, 0, `${entry}: ${check.stdout}${check.stderr}`);
  }
  for (const size of ICON_SIZES) {
    const icon = at(`share/icons/hicolor/${size}x${size}/apps/vexaro-desktop.png`);
    assert.equal(execFileSync('identify', ['-format', '%m %wx%h', icon], { encoding: 'utf8' }), `PNG ${size}x${size}`);
  }
  // Not the system prefix: the caches are not made here.
  assert.match(out, /Not the system prefix/);
  for (const cache of ['share/applications/mimeinfo.cache', 'share/icons/hicolor/icon-theme.cache', 'share/mime/mime.cache'])
    assert.ok(!fs.existsSync(at(cache)), cache);
});

test('the installed program starts with its icon and previews with the installed player bundle', async () => {
  const model = path.join(prefix, 'model.glb');
  fs.writeFileSync(model, 'glTF');
  const binary = path.join(prefix, 'bin/vexaro-desktop');
  const env = { ...process.env, DISPLAY: display.display };

  // Each run with a preview asked for at launch; the second without the installed bundle.
  const run = async () => {
    const desktop = await startDesktop({ display: display.display, dirs: privateDirs(), binary, args: [model] });
    try {
      await waitForPage(desktop.driver);
      const wid = mainWindowId(env.DISPLAY);
      const icon = execFileSync('xprop', ['-id', wid, '-notype', '32c', '_NET_WM_ICON'], { env }).toString();
      const log = () => desktop.log.join('');
      await waitFor(() => /loaded \S+ in tab-1\n|no preview renderer/.test(log()), 'the preview to open or fail');
      const state = (await desktop.driver.invoke('tab_state')).ok;
      return { icon, log: log(), tabs: state.tabs.map((t) => [t.title, t.productType]) };
    } finally {
      await desktop.stop();
    }
  };

  const first = await run();
  assert.match(first.icon, /_NET_WM_ICON = 32, 32, /);
  assert.deepEqual(first.tabs, [['model.glb', 'preview']]);
  assert.match(first.log, /^\[vexaro-desktop\] loaded vexaro-quicklook:\/\/preview\/ in tab-1$/m);

  fs.renameSync(path.join(prefix, 'share/vexaro-desktop/player'), path.join(prefix, 'share/vexaro-desktop/player-away'));
  try {
    const second = await run();
    assert.deepEqual(second.tabs, []);
    assert.match(second.log, /^\[vexaro-desktop\] This build has no preview renderer inside it\.$/m);
  } finally {
    fs.renameSync(path.join(prefix, 'share/vexaro-desktop/player-away'), path.join(prefix, 'share/vexaro-desktop/player'));
  }
});

// The system prefix is stood in for by an empty /usr/local in a mount namespace of the
// test's own, so the machine's own /usr/local is never written.
test('an install into the system prefix refreshes the desktop, icon and MIME caches', (t) => {
  const root = process.getuid() === 0 ? [] : ['-r'];
  const probe = spawnSync('unshare', [...root, '-m', 'sh', '-c', 'mount -t tmpfs tmpfs /usr/local'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    t.skip(`no private mount namespace here: ${probe.stderr.trim()}`);
    return;
  }
  const script = `mount -t tmpfs tmpfs /usr/local && "$0" --install "$1" --prefix /usr/local >/dev/null &&
    cd /usr/local/share && ls applications/mimeinfo.cache icons/hicolor/icon-theme.cache mime/mime.cache`;
  const r = spawnSync('unshare', [...root, '-m', 'sh', '-c', script, CMAKE, BUILD], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.stdout.trim().split('\n'), ['applications/mimeinfo.cache', 'icons/hicolor/icon-theme.cache', 'mime/mime.cache']);
});
