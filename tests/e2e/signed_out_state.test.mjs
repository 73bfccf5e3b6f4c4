// What a sign-in leaves behind, in the real program against the loopback authority and
// without a keyring (so every launch starts signed out, as after an expired or revoked
// session): a product page's storage holds no record once nobody is signed in, and a
// second user's record takes the place of the first's; saved tabs survive a deep-link
// launch while signed out and a fresh sign-in through the browser, and come back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  AUTH_PORT,
  BIN,
  desktopEnv,
  launchWithProducts,
  sleep,
  startSignInWorld,
  takeReport,
  waitFor,
} from './harness.mjs';

const SIGN_IN_ORIGIN = `http://127.0.0.1:${AUTH_PORT}`;
const AUTHORITY = `${SIGN_IN_ORIGIN}/realms/vexaro`;
const CLIENT_ID = 'vexaro-cloud-editor';
const USER_KEY = `oidc.user:${AUTHORITY}:${CLIENT_ID}`;
const ADA = { sub: 'user-1', email: 'ada@example.test', name: 'Ada Lovelace', preferred_username: 'ada' };
const GRACE = { sub: 'user-2', email: 'grace@example.test', name: 'Grace Hopper', preferred_username: 'grace' };
const SIGNED_OUT = { signedIn: false, email: null, name: null };

let world, authority, display, desktop, driver, dirs, origin, browserFile;
const reports = new Map();

// The editor reports what its first script finds. The "plant" page, on the same origin,
// stores a record of the first user that expires far in the future, as a product page
// does when it refreshes its own session.
const editorPage = `<!doctype html><meta charset="utf-8"><script>
(() => {
  const report = { flag: window.__VEXARO_DESKTOP__ === true, record: null };
  try { report.record = localStorage.getItem(${JSON.stringify(USER_KEY)}); } catch (e) { report.error = String(e); }
  fetch('/report/editor', { method: 'POST', body: JSON.stringify(report) });
})();
</script><title>editor - Vexaro</title><body>editor</body>`;
const plantPage = `<!doctype html><meta charset="utf-8"><script>
(() => {
  const record = JSON.parse(localStorage.getItem(${JSON.stringify(USER_KEY)}));
  record.expires_at = 4102444800;
  localStorage.setItem(${JSON.stringify(USER_KEY)}, JSON.stringify(record));
  fetch('/report/plant', { method: 'POST', body: JSON.stringify({ sub: record.profile.sub }) });
})();
</script><title>plant - Vexaro</title><body>plant</body>`;

const authStatus = async () => (await driver.invoke('auth_status')).ok;
const tabs = async () => (await driver.invoke('tab_state')).ok.tabs;
const pageText = () => driver.execute('return document.body.innerText;');
const savedTabsPath = () => path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'open-tabs.json');
const savedTabs = () => {
  try {
    return JSON.parse(fs.readFileSync(savedTabsPath(), 'utf8'));
  } catch {
    return null;
  }
};
const EDITOR_SAVED = () => [{ url: `${origin}/editor`, title: 'editor', product_type: 'editor' }];

async function launch() {
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [
      { productType: 'editor', label: 'Editor', origin: `${origin}/editor`, mode: 'tab' },
      { productType: 'plant', label: 'Plant', origin: `${origin}/plant`, mode: 'tab' },
    ],
    authOrigin: SIGN_IN_ORIGIN,
  });
  driver = desktop.driver;
  await waitFor(async () => (await pageText()).includes('Continue in browser'), 'the sign-in screen');
}

// A sign-in through the system browser (the stub follows the authority back to the
// program's loopback callback).
async function signIn(user) {
  await authority.setUser(user);
  await driver.execute('window.__VEXARO_IPC__.invoke("sign_in").catch(() => {}); return null;');
  try {
    await waitFor(async () => (await authStatus()).signedIn, 'the program to be signed in', 30000);
  } catch (error) {
    throw new Error(`${error.message}; the browser landed at ${browserFile('landed')} ${browserFile('errors')}`);
  }
  assert.equal((await authStatus()).email, user.email);
}

// Opens a product and returns what its page reported.
async function openAndReport(productType) {
  reports.delete(productType);
  assert.ok('ok' in (await driver.invoke('open_product_tab', { productType })));
  return waitFor(() => reports.get(productType), `the report of ${productType}`);
}

const seededUser = (report) => (report.record === null ? null : JSON.parse(report.record).profile.sub);

before(async () => {
  world = await startSignInWorld({
    windowManager: true,
    pages: (req, res) => {
      if (takeReport(req, res, reports)) return;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(req.url.startsWith('/plant') ? plantPage : editorPage);
    },
  });
  ({ authority, display, dirs, origin, browserFile } = world);
  await launch();
});

after(async () => {
  await desktop?.stop();
  if (world) {
    const { code, stderr } = await world.stop();
    assert.equal(code, 0, stderr);
  }
});

test("a product page keeps no record once signed out, and a second user's record replaces the first's", async () => {
  await signIn(ADA);
  const seeded = await openAndReport('editor');
  assert.equal(seeded.flag, true);
  assert.equal(seededUser(seeded), ADA.sub);
  assert.ok(JSON.parse(seeded.record).refresh_token, 'product pages hold the whole session while signed in');

  // Signed out, the page opened again finds nothing of the session.
  assert.deepEqual(await driver.invoke('sign_out'), { ok: SIGNED_OUT });
  assert.deepEqual(await tabs(), []);
  const afterSignOut = await openAndReport('editor');
  assert.equal(afterSignOut.flag, true);
  assert.equal(afterSignOut.record, null);

  // The first user's record, refreshed by the page to expire later than any new one, is
  // still replaced when another user signs in.
  await signIn(ADA);
  assert.deepEqual(await openAndReport('plant'), { sub: ADA.sub });
  assert.deepEqual(await driver.invoke('sign_out'), { ok: SIGNED_OUT });
  await signIn(GRACE);
  const second = await openAndReport('editor');
  assert.equal(seededUser(second), GRACE.sub);
  assert.equal(JSON.parse(second.record).profile.email, GRACE.email);
});

test('saved tabs survive a deep-link launch while signed out and a fresh sign-in, and come back', async () => {
  // Grace's editor tab is open and saved; the program ends without a sign-out.
  await waitFor(() => JSON.stringify(savedTabs()) === JSON.stringify(EDITOR_SAVED()), 'the open tab saved');
  await desktop.stop();
  await launch();
  assert.deepEqual(await authStatus(), SIGNED_OUT);

  // A later launch with a deep link brings the window forward and shows Home.
  await driver.execute(`window.__states = 0;
    window.__VEXARO_IPC__.listen('tabs://state', () => { window.__states += 1; }); return null;`);
  execFileSync(BIN, ['vexaro://open'], { env: desktopEnv(display.display, dirs), timeout: 30000 });
  await waitFor(() => driver.execute('return window.__states > 0;'), 'Home shown for the deep link');
  await sleep(500); // the save it once caused was written at once
  assert.deepEqual(savedTabs(), EDITOR_SAVED());

  // A sign-in through the browser shows Home too, then the page restores the saved tabs.
  await signIn(ADA);
  await waitFor(async () => (await tabs()).length > 0, 'the saved tabs restored');
  assert.deepEqual(
    (await tabs()).map((t) => [t.productType, t.url, t.asleep]),
    [['editor', `${origin}/editor`, true]],
  );
  assert.deepEqual(savedTabs(), EDITOR_SAVED());
});
