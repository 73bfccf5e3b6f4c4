// The real program updates itself through the notice on Home: from a loopback feed signed
// by the release script, an update is offered, downloaded with visible progress, verified,
// installed into a scratch per-user install and restarted into with "Restart now", which
// asks about unsaved work first. An older version is not offered, a package changed after
// signing replaces nothing, and a program that is not a per-user install asks no feed at
// all. The user signs in against the loopback authority first (Home needs it); clicks go
// through the X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  AUTH_PORT,
  BIN,
  clickInPage,
  installStubBrowser,
  privateDirs,
  sleep,
  startDesktop,
  startDisplay,
  startFakeAuthority,
  waitFor,
  waitForPage,
  waitForShellRegistry,
} from './harness.mjs';
import { makeRelease, makeUserInstall, startUpdateFeed } from './update_feed.mjs';

const KEYS = process.env.VEXARO_UPDATE_TEST_DIR;
const HOST = process.env.VEXARO_UPDATE_CDN_HOST ?? '';
const PORT = /^127\.0\.0\.1:(\d+)$/.exec(HOST)?.[1];
const skip = KEYS && PORT ? false : 'this build does not take updates from a loopback feed (scripts/test.sh sets one up)';
const FEED_PATH = '/desktop/latest-linux-x86_64.json';
// The main page pushes its products each time it starts.
const PAGE_STARTED = '[vexaro-desktop] shell registered ';

let display, feed, authority, pages;

before(async () => {
  if (skip) return;
  display = await startDisplay({ windowManager: true });
  feed = await startUpdateFeed({ keyDir: KEYS, port: Number(PORT) });
  authority = await startFakeAuthority(AUTH_PORT);
  // A product page whose title marks unsaved work.
  pages = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><meta charset="utf-8"><title>\u25CF Draft - Vexaro</title><body>draft</body>');
  });
  await new Promise((resolve) => pages.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  pages?.close();
  await authority?.stop();
  await feed?.stop();
  await display?.stop();
});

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

// The update notice's sentence, or null when there is none.
const noticeText = (driver) =>
  driver.execute("const s = document.querySelector('.update-banner .notice-bar-sentence'); return s && s.textContent;");

// Clicks the element of `scope` (CSS) whose text is exactly `text`, through the X server.
async function clickText(driver, scope, text) {
  const selector = await waitFor(
    () =>
      driver.execute(
        `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0]);
         if (!el) return null;
         document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
         el.setAttribute('data-e2e-target', '');
         return '[data-e2e-target]';`,
        [text, scope],
      ),
    `${scope} "${text}"`,
  );
  await clickInPage(driver, display.display, selector);
}
const clickButton = (driver, text) => clickText(driver, 'button', text);

// Every sentence the notice shows until `done` matches one, read as often as WebDriver can.
async function watchNotice(driver, done, timeoutMs = 60000) {
  const seen = [];
  const end = Date.now() + timeoutMs;
  for (;;) {
    const text = await noticeText(driver);
    if (text !== seen.at(-1)) seen.push(text);
    if (text && done.test(text)) return seen;
    if (Date.now() > end) throw new Error(`the notice never read ${done}; it read ${JSON.stringify(seen)}`);
  }
}

// The percentages among `sentences`, in order.
const percentages = (sentences) =>
  sentences.map((s) => /^Downloading the update… (\d+)%$/.exec(s ?? '')?.[1]).filter(Boolean).map(Number);

function unsavedChangesDialog() {
  return waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^Unsaved changes$'], { env: { ...process.env, DISPLAY: display.display } })
        .toString()
        .split('\n')[0];
    } catch {
      return null;
    }
  }, 'the unsaved-changes dialog');
}
const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } });

test('the notice offers a newer signed version, installs it with progress and restarts into it', { skip }, async () => {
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
  // First the feed offers only an older version.
  const older = JSON.stringify({ ...JSON.parse(release.feed), version: '0.1.45' });
  feed.serve(FEED_PATH, older);
  const browserFile = installStubBrowser(dirs);

  const desktop = await startDesktop({ display: display.display, dirs, binary: install.executable });
  const [pid] = desktop.program;
  const running = () => fs.readlinkSync(`/proc/${pid}/exe`);
  try {
    const { driver } = desktop;
    await waitForPage(driver);
    await driver.setTimeouts(60000);
    await waitForShellRegistry(desktop.log);
    const origin = `http://localhost:${pages.address().port}`;
    const products = [{ productType: 'editor', label: 'Editor', origin: `${origin}/editor`, mode: 'tab' }];
    assert.ok('ok' in (await driver.invoke('set_product_registry', { products, authOrigin: `http://127.0.0.1:${AUTH_PORT}` })));

    await clickButton(driver, 'Continue in browser');
    await waitFor(() => browserFile('opened'), 'the click to open the system browser');
    try {
      await waitFor(async () => (await driver.invoke('auth_status')).ok?.signedIn, 'the program to be signed in', 30000);
    } catch (error) {
      const page = await driver.execute('return document.body.innerText;');
      throw new Error(
        `${error.message}; the browser landed at ${browserFile('landed')} ${browserFile('errors')}; ` +
          `the page reads ${JSON.stringify(page)}; the program logged ${desktop.log.join('').slice(-2000)}`,
      );
    }
    // Home's launcher is what asks about updates, whether or not the account has loaded.
    await waitFor(() => driver.execute("return !!document.querySelector('.launcher-home');"), 'the launcher', 60000);
    // The launcher asked the feed, which offers nothing newer: no notice.
    await waitFor(() => feed.requests.includes(FEED_PATH), 'the update check');
    await sleep(500);
    assert.equal(await noticeText(driver), null);

    // A newer release appears; the next launcher (back from Learn) offers it.
    feed.serve(FEED_PATH, release.feed);
    feed.serve(`/desktop/${release.name}`, tampered);
    await clickText(driver, 'nav.sidebar .sidebar-entry', 'Learn');
    await clickText(driver, 'nav.sidebar .sidebar-entry', 'Home');
    await waitFor(async () => (await noticeText(driver)) === 'Vexaro 0.1.47 is available.', 'the update notice', 30000);

    // The notice as WebKit lays it out.
    const look = await driver.execute(`
      const bar = document.querySelector('.update-banner');
      const s = getComputedStyle(bar);
      const icon = bar.querySelector('.notice-bar-icon svg').getBoundingClientRect();
      return { margin: s.marginBottom, radius: s.borderTopLeftRadius, padding: s.padding, gap: s.columnGap,
               border: s.borderTopWidth, text: getComputedStyle(bar.querySelector('.notice-bar-sentence')).fontSize,
               icon: [icon.width, icon.height] };`);
    assert.deepEqual(look, { margin: '16px', radius: '8px', padding: '8px 12px', gap: '12px', border: '1px', text: '12px', icon: [16, 16] });

    // A package changed after signing is refused once downloaded.
    await clickButton(driver, 'Update');
    const refused = await watchNotice(driver, /^The update could not be installed\./);
    assert.equal(
      refused.at(-1),
      "The update could not be installed. the update's signature is not valid: the signature does not match the file",
    );
    assert.equal(install.current(), 'versions/0.1.46');
    assert.deepEqual(install.versions(), ['0.1.46']);

    // The whole package: the percentage climbs, never past 100, then the install is ready.
    feed.serve(`/desktop/${release.name}`, release.bytes, { seconds: 3 });
    await clickButton(driver, 'Try again');
    const installed = await watchNotice(driver, /is ready\./);
    assert.equal(installed.at(-1), 'Vexaro 0.1.47 is ready. Restart to finish, and close any tabs with unsaved work first.');
    const shown = percentages(installed);
    assert.ok(shown.some((p) => p > 0 && p < 100), `no progress between 0 and 100 %: ${JSON.stringify(installed)}`);
    assert.deepEqual(shown, [...shown].sort((a, b) => a - b));
    assert.ok(shown.every((p) => p <= 100));
    assert.equal(install.current(), 'versions/0.1.47');
    assert.deepEqual(install.versions(), ['0.1.46', '0.1.47']);
    assert.equal(running(), install.executableOf('0.1.46'));

    // With unsaved work in a tab, "Restart now" asks first; Cancel keeps the old version.
    assert.ok((await driver.invoke('open_product_tab', { productType: 'editor' })).ok);
    await waitFor(async () => (await driver.invoke('tab_state')).ok.tabs.some((t) => t.dirty), 'a tab with unsaved work');
    assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
    await sleep(300);
    await clickButton(driver, 'Restart now');
    xdotool('windowactivate', '--sync', await unsavedChangesDialog(), 'key', 'Escape');
    await sleep(1000);
    assert.equal(running(), install.executableOf('0.1.46'));
    assert.match(await noticeText(driver), /^Vexaro 0\.1\.47 is ready\./);

    // Discard: the program runs the new version, in the same process, and its page starts again.
    const loads = () => desktop.log.join('').split(PAGE_STARTED).length - 1;
    const loadsBefore = loads();
    await clickButton(driver, 'Restart now');
    // "Discard changes" sits after the default "Cancel".
    xdotool('windowactivate', '--sync', await unsavedChangesDialog(), 'key', 'Tab', 'Return');
    // A start, like the first one, may take long on a busy machine.
    await waitFor(() => running() === install.executableOf('0.1.47'), 'the restart into 0.1.47', 60000);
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
