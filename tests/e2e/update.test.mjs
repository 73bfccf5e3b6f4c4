// The real program updates itself: from a loopback feed signed by the release script, an
// update is found, downloaded with progress, verified, installed into a scratch per-user
// install and restarted into; a package changed after signing replaces nothing, and a
// program that is not a per-user install asks no feed at all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { BIN, privateDirs, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';
import { makeRelease, makeUserInstall, startUpdateFeed } from './update_feed.mjs';

const KEYS = process.env.VEXARO_UPDATE_TEST_DIR;
const HOST = process.env.VEXARO_UPDATE_CDN_HOST ?? '';
const PORT = /^127\.0\.0\.1:(\d+)$/.exec(HOST)?.[1];
const skip = KEYS && PORT ? false : 'this build does not take updates from a loopback feed (scripts/test.sh sets one up)';
const FEED_PATH = '/desktop/latest-linux-x86_64.json';
// The main page pushes its products each time it starts.
const PAGE_STARTED = '[vexaro-desktop] shell registered ';

let display, feed;

before(async () => {
  if (skip) return;
  display = await startDisplay();
  feed = await startUpdateFeed({ keyDir: KEYS, port: Number(PORT) });
});

after(async () => {
  await feed?.stop();
  await display?.stop();
});

// Downloads and installs update `rid` from the page, collecting its progress events.
async function downloadAndInstall(driver, rid) {
  const outcome = await driver.executeAsync(
    `const ipc = window.__VEXARO_IPC__;
     const events = [];
     const stop = await ipc.listen('updater://download/e2e', (m) => events.push(m.payload));
     try {
       await ipc.invoke('plugin:updater|download_and_install', { rid: args[0], onEvent: 'updater://download/e2e' });
       return { events };
     } catch (error) {
       return { events, error: String(error) };
     } finally {
       stop();
     }`,
    [rid],
  );
  if (!outcome.ok) throw new Error(`the page script failed: ${outcome.err}`);
  return outcome.ok;
}

test('a program that is not a per-user install answers no update and asks no feed', { skip }, async () => {
  const desktop = await startDesktop({ display: display.display, dirs: privateDirs() });
  try {
    await waitForPage(desktop.driver);
    assert.deepEqual(await desktop.driver.invoke('plugin:updater|check'), { ok: null });
    assert.deepEqual(feed.requests, []);
    assert.match(desktop.log.join(''), /updates are off: .* is not in a per-user install/);
  } finally {
    await desktop.stop();
  }
});

test('an update is found, verified, installed and restarted into; a tampered one replaces nothing', { skip }, async () => {
  const dirs = privateDirs();
  const install = makeUserInstall(dirs.HOME, BIN, '0.1.46');
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-release-'));
  const release = makeRelease({
    buildDir: path.dirname(BIN),
    version: '0.1.47',
    keyDir: KEYS,
    baseUrl: `https://${HOST}/desktop`,
    out,
    notes: 'Faster tabs',
  });
  fs.rmSync(out, { recursive: true, force: true });
  const tampered = Buffer.from(release.bytes);
  tampered[tampered.length >> 1] ^= 0x20;
  feed.serve(FEED_PATH, release.feed);
  feed.serve(`/desktop/${release.name}`, tampered);

  const desktop = await startDesktop({ display: display.display, dirs, binary: install.executable });
  try {
    const { driver } = desktop;
    await waitForPage(driver);
    await driver.setTimeouts(60000);

    const checked = await driver.invoke('plugin:updater|check');
    assert.equal(checked.ok?.version, '0.1.47', JSON.stringify(checked));
    assert.equal(checked.ok.currentVersion, '0.1.46');
    assert.equal(checked.ok.body, 'Faster tabs');

    const refused = await downloadAndInstall(driver, checked.ok.rid);
    assert.match(refused.error ?? '', /^the update's signature is not valid: the signature does not match the file/);
    assert.equal(install.current(), 'versions/0.1.46');
    assert.deepEqual(install.versions(), ['0.1.46']);

    feed.serve(`/desktop/${release.name}`, release.bytes);
    const done = await downloadAndInstall(driver, checked.ok.rid);
    assert.equal(done.error, undefined, done.error);
    const [started, ...rest] = done.events;
    assert.deepEqual(started, { event: 'Started', data: { contentLength: release.bytes.length } });
    assert.deepEqual(rest.at(-1), { event: 'Finished' });
    const received = rest.slice(0, -1).reduce((sum, e) => sum + e.data.chunkLength, 0);
    assert.equal(received, release.bytes.length);
    assert.equal(install.current(), 'versions/0.1.47');
    assert.deepEqual(install.versions(), ['0.1.46', '0.1.47']);

    // "Restart now": nothing unsaved is open, so the program runs the new version at once,
    // in the same process, and its page starts again.
    const [pid] = desktop.program;
    const loads = () => desktop.log.join('').split(PAGE_STARTED).length - 1;
    const loadsBefore = loads();
    await driver.execute(`const ipc = window.__VEXARO_IPC__;
      ipc.invoke('confirm_unsaved', { action: 'Restarting' }).then((go) => go && ipc.invoke('plugin:process|restart'));
      return true;`);
    // A start, like the first one, may take long on a busy machine.
    await waitFor(() => fs.readlinkSync(`/proc/${pid}/exe`) === install.executableOf('0.1.47'), 'the restart into 0.1.47', 60000);
    await waitFor(() => loads() > loadsBefore, 'the page of the restarted program', 60000);
    assert.match(desktop.log.join(''), /installed update 0\.1\.47 as .*\/versions\/0\.1\.47\/bin\/vexaro-desktop/);
    // The driver lost its session with the restart and cannot end the program itself.
    process.kill(pid, 'SIGTERM');
  } finally {
    await desktop.stop();
    // The install holds two copies of the program.
    fs.rmSync(dirs.root, { recursive: true, force: true });
  }
});
