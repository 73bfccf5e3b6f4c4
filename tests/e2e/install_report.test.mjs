// Install reporting in the real program: its page reports the install when it starts and
// identifies it once the user has signed in (through the stub browser, against the loopback
// authority and platform API). Each request reaches the API once, in that order, with the
// specified bodies; a restart sends nothing again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  AUTH_PORT,
  sleep,
  startDesktop,
  startSignInWorld,
  waitFor,
  waitForPage,
  waitForShellRegistry,
} from './harness.mjs';

// The operating-system word and the processor word of the build.
const OS_VERSION = `linux ${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;

let world, authority, display, dirs, desktop, browserFile;

const installRequests = async () => (await authority.report()).installRequests;
const installFile = () => path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'install.json');

before(async () => {
  world = await startSignInWorld();
  ({ authority, display, dirs, browserFile } = world);
  desktop = await startDesktop({ display: display.display, dirs });
  await waitForPage(desktop.driver);
});

after(async () => {
  await desktop?.stop();
  if (world) {
    const { code, stderr } = await world.stop();
    assert.equal(code, 0, stderr);
  }
});

test('the install is reported at start, identified after sign-in, each once', async () => {
  const { driver } = desktop;
  const [report] = await waitFor(async () => {
    const seen = await installRequests();
    return seen.length > 0 && seen;
  }, 'the install report');
  // Saved before it was sent, and marked once the API accepted it.
  const saved = await waitFor(() => {
    const text = fs.existsSync(installFile()) && fs.readFileSync(installFile(), 'utf8');
    return text && JSON.parse(text).reportedAt && JSON.parse(text);
  }, 'reportedAt in install.json');
  assert.match(saved.installId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(saved.identifiedAt, undefined);

  const locale = await driver.execute('return navigator.language;');
  assert.deepEqual(report, {
    path: '/desktop/installed',
    contentType: 'application/json',
    authorization: '',
    body: JSON.stringify({ installId: saved.installId, platform: 'linux', version: '0.1.46', osVersion: OS_VERSION, locale }),
  });
  assert.equal((await installRequests()).length, 1, 'nothing is identified while signed out');

  const status = await driver.invoke('sign_in');
  assert.equal(status.ok?.signedIn, true, `${JSON.stringify(status)}; the browser landed at ${browserFile('landed')}`);
  const requests = await waitFor(async () => {
    const seen = await installRequests();
    return seen.length > 1 && seen;
  }, 'the identification');
  assert.equal(requests[1].path, '/desktop/installed/identify');
  assert.equal(requests[1].contentType, 'application/json');
  assert.match(requests[1].authorization, /^Bearer access-\d+$/, 'the access token the authority issued');
  assert.equal(requests[1].body, JSON.stringify({ installId: saved.installId }));
  await waitFor(() => JSON.parse(fs.readFileSync(installFile(), 'utf8')).identifiedAt, 'identifiedAt in install.json');

  // Signing out and in again sends nothing more.
  assert.equal((await driver.invoke('sign_out')).ok?.signedIn, false);
  assert.equal((await driver.invoke('sign_in')).ok?.signedIn, true);
  await sleep(1500);
  assert.equal((await installRequests()).length, 2);
  assert.deepEqual((await authority.report()).violations, []);
});

test('a restart reports nothing again', async () => {
  const before = JSON.parse(fs.readFileSync(installFile(), 'utf8'));
  await desktop.stop();
  desktop = await startDesktop({ display: display.display, dirs });
  await waitForPage(desktop.driver);
  await waitForShellRegistry(desktop.log);
  // The page asks again at start; the program answers without sending.
  assert.deepEqual(await desktop.driver.invoke('report_install', { apiBase: `http://127.0.0.1:${AUTH_PORT}/`, locale: 'en' }), { ok: null });
  assert.equal((await installRequests()).length, 2);
  assert.deepEqual(JSON.parse(fs.readFileSync(installFile(), 'utf8')), before);
});
