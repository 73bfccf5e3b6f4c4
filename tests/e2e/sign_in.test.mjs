// Sign-in in the real program, end to end: the page's button opens the system browser
// (a stub made the desktop's default handler for http and https) at the loopback
// authority, which signs the user in at once and sends the browser back to the program's
// redirect listener. Then: the user in the main page and in product tabs, product tiles,
// clipboard reads by origin, the session coming back from the keyring after a restart,
// and sign-out. Runs with gnome-keyring on the test's own session bus.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { AUTH_PORT, launchWithProducts, startSignInWorld, takeReport, waitFor } from './harness.mjs';

const SIGN_IN_ORIGIN = `http://127.0.0.1:${AUTH_PORT}`;
const AUTHORITY = `${SIGN_IN_ORIGIN}/realms/vexaro`;
const CLIENT_ID = 'vexaro-cloud-editor';
const USER_KEY = `oidc.user:${AUTHORITY}:${CLIENT_ID}`;
const KEYRING_ITEM = ['service', 'com.vexaro.desktop', 'account', `${AUTHORITY}|${CLIENT_ID}`];
const SIGNED_IN = { signedIn: true, email: 'ada@example.test', name: 'Ada Lovelace' };
const SIGNED_OUT = { signedIn: false, email: null, name: null };
const RECORD_MEMBERS = ['access_token', 'expires_at', 'id_token', 'profile', 'refresh_token', 'scope', 'session_state', 'token_type'];

let world, authority, display, desktop, driver, dirs, origin, browserFile, clipboardOwner;
const reports = new Map();

// ---------------------------------------------------------------------------------------
// Product pages on a developer host. Their first script reports what it finds.

const editorPage = `<!doctype html><html><head><meta charset="utf-8"><script>
(() => {
  const report = { flag: window.__VEXARO_DESKTOP__ === true, record: null };
  try { report.record = localStorage.getItem(${JSON.stringify(USER_KEY)}); } catch (e) { report.error = String(e); }
  fetch('/report/editor', { method: 'POST', body: JSON.stringify(report) });
})();
</script><title>editor - Vexaro</title></head><body>editor</body></html>`;

// One button over the whole page. The page reads the clipboard once loaded and again on a
// click; after the click it goes on to the same page on an origin outside the registry.
const pastePage = `<!doctype html><meta charset="utf-8"><title>paste - Vexaro</title>
<body style="margin:0"><button id="paste" style="position:fixed;inset:0;width:100%;height:100%">paste</button>
<script>
const report = (what, result) =>
  fetch('/report/' + what + '@' + location.host, { method: 'POST', body: JSON.stringify(result) });
const read = async () => {
  try { return { text: await navigator.clipboard.readText() }; } catch (e) { return { rejected: e.name }; }
};
document.getElementById('paste').addEventListener('click', async () => {
  await report('click', await read());
  if (location.hostname === 'localhost') location.hostname = '127.0.0.1';
});
addEventListener('load', async () => report('load', await read()));
</script></body>`;

async function report(name) {
  return waitFor(() => reports.get(name), `the report of ${name}`);
}

// ---------------------------------------------------------------------------------------
// The program

async function launch() {
  // The page's editor tile and a paste page, both served here.
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [
      { productType: 'editor', label: 'Editor', origin: `${origin}/editor`, mode: 'tab' },
      { productType: 'paste', label: 'Paste', origin: `${origin}/paste`, mode: 'tab' },
    ],
    authOrigin: SIGN_IN_ORIGIN,
  });
  driver = desktop.driver;
}

async function restart() {
  await desktop.stop();
  await launch();
}

const authStatus = async () => (await driver.invoke('auth_status')).ok;
const tabs = async () => (await driver.invoke('tab_state')).ok.tabs;
const mainPageRecord = () => driver.execute('return localStorage.getItem(arguments[0]);', [USER_KEY]);
const pageText = () => driver.execute('return document.body.innerText;');

// The keyring on the test's session bus, through the desktop's own tool.
function secretTool(...args) {
  const r = spawnSync('secret-tool', args, { encoding: 'utf8', timeout: 10000 });
  if (r.error) throw r.error;
  return r;
}

function keyringToken() {
  const r = secretTool('lookup', ...KEYRING_ITEM);
  return r.status === 0 ? r.stdout.trim() : null;
}

function keyringItems() {
  const r = secretTool('search', '--all', 'service', 'com.vexaro.desktop');
  return (r.stdout + r.stderr).trim();
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();
}

// A click in the middle of the window's content, through the X server.
function clickWindowCentre() {
  const wid = xdotool('search', '--name', '^Vexaro$').split('\n')[0];
  xdotool('windowactivate', '--sync', wid);
  xdotool('mousemove', '--window', wid, '800', '600', 'click', '1');
}

before(async () => {
  world = await startSignInWorld({
    windowManager: true,
    pages: (req, res) => {
      if (takeReport(req, res, reports)) return;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(req.url.startsWith('/paste') ? pastePage : editorPage);
    },
  });
  ({ authority, display, dirs, origin, browserFile } = world);
  assert.equal(authority.authority, AUTHORITY);
  await launch();
});

after(async () => {
  clipboardOwner?.kill('SIGTERM');
  await desktop?.stop();
  if (world) {
    const { code, stderr } = await world.stop();
    assert.equal(code, 0, stderr);
  }
});

test('"Continue in browser" signs in through the system browser', async () => {
  assert.deepEqual(await authStatus(), SIGNED_OUT);
  const button = await waitFor(async () => {
    try {
      return await driver.findElement('xpath', "//button[contains(., 'Continue in browser')]");
    } catch {
      return null;
    }
  }, 'the sign-in button');
  await driver.click(button);

  await waitFor(async () => (await authStatus()).signedIn, 'the program to be signed in');
  assert.deepEqual(await authStatus(), SIGNED_IN);
  // The launcher, greeting the account that the page loaded from the API with the
  // mirrored access token.
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher greeting the user');
  assert.equal(await driver.execute("return !!document.querySelector('.launcher-home .product-tile');"), true);

  // The browser was sent to the authority and came back to the loopback callback.
  const opened = browserFile('opened').trim();
  assert.ok(opened.startsWith(`${AUTHORITY}/protocol/openid-connect/auth?client_id=${CLIENT_ID}&`), opened);
  assert.match(browserFile('landed'), /^http:\/\/127\.0\.0\.1:4782[345]\/callback\?code=[^&]+&state=[^&]+\n$/);
  assert.match(browserFile('page.html'), /<title>Signed in to Vexaro<\/title>/);

  // The main page holds the user without the refresh token; the keyring holds that.
  const record = JSON.parse(await mainPageRecord());
  assert.deepEqual(Object.keys(record), RECORD_MEMBERS);
  assert.equal(record.refresh_token, null);
  assert.equal(record.token_type, 'Bearer');
  assert.equal(record.profile.email, SIGNED_IN.email);
  const token = keyringToken();
  assert.ok(token, 'a refresh token in the keyring');

  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  assert.match(seen.tokenBodies.at(-1), /^grant_type=authorization_code&/);
  assert.ok(seen.paths.includes('/users/getUser'));
});

test('a product tile opens a tab whose first script finds the desktop flag and the user', async () => {
  const tile = await driver.findElement('css selector', '.launcher-home .product-tile img.product-logo[src*="/editor-logo"]');
  await driver.click(tile);

  const seen = await report('editor');
  assert.equal(seen.flag, true);
  assert.ok(seen.record, 'the seeded record');
  const record = JSON.parse(seen.record);
  const mainCopy = JSON.parse(await mainPageRecord());
  // The tab gets the whole session, refresh token included; the main page the same
  // session without it.
  assert.deepEqual(Object.keys(record), RECORD_MEMBERS);
  assert.deepEqual({ ...record, refresh_token: null }, mainCopy);
  assert.equal(record.refresh_token, keyringToken());

  const open = await tabs();
  assert.deepEqual(open.map((t) => [t.productType, t.url]), [['editor', `${origin}/editor`]]);
});

test('clipboard text is read by a product tab on a click, by other origins and the main page never', async () => {
  const text = 'copied elsewhere \u00e9\u2713';
  // Offered under the MIME type GTK applications use for text; WebKit reads that one
  // (an owner offering only UTF8_STRING reads as empty).
  clipboardOwner = spawn('xclip', ['-selection', 'clipboard', '-t', 'text/plain;charset=utf-8', '-quiet', '-i'], {
    env: { ...process.env, DISPLAY: display.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  clipboardOwner.stdin.end(text);
  await waitFor(() => {
    const r = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: display.display } });
    return r.status === 0 && r.stdout.toString() === text;
  }, 'the clipboard to hold the text');

  // A product tab reads it on the user's click, not on its own.
  const product = new URL(origin).host;
  assert.ok((await driver.invoke('open_product_tab', { productType: 'paste' })).ok);
  assert.deepEqual(await report(`load@${product}`), { rejected: 'NotAllowedError' });
  clickWindowCentre();
  assert.deepEqual(await report(`click@${product}`), { text });
  // The same tab on an origin outside the registry reads nothing, clicked or not.
  const elsewhere = product.replace('localhost', '127.0.0.1');
  assert.deepEqual(await report(`load@${elsewhere}`), { rejected: 'NotAllowedError' });
  clickWindowCentre();
  assert.deepEqual(await report(`click@${elsewhere}`), { rejected: 'NotAllowedError' });

  // The main page, on Home, reads nothing with the same kind of click.
  assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
  await driver.execute(`
    window.__pasteResult = null;
    const b = document.createElement('button');
    b.id = 'paste-probe';
    b.style.cssText = 'position:fixed;inset:0;z-index:2147483647;opacity:0.01';
    b.addEventListener('click', async () => {
      try { window.__pasteResult = { text: await navigator.clipboard.readText() }; }
      catch (e) { window.__pasteResult = { rejected: e.name }; }
    });
    document.body.appendChild(b);
    return null;`);
  clickWindowCentre();
  const result = await waitFor(() => driver.execute('return window.__pasteResult;'), 'the main page paste to settle');
  await driver.execute("document.getElementById('paste-probe').remove(); return null;");
  assert.deepEqual(result, { rejected: 'NotAllowedError' });
});

test('after a restart the session comes back from the keyring', async () => {
  const stored = keyringToken();
  await restart();
  await waitFor(async () => (await authStatus()).signedIn, 'the restored session');
  assert.deepEqual(await authStatus(), SIGNED_IN);
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher after the restart');

  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  assert.equal(seen.tokenBodies.at(-1), `grant_type=refresh_token&client_id=${CLIENT_ID}&refresh_token=${stored}`);
  // The authority rotated the refresh token; the keyring holds the new one.
  const rotated = keyringToken();
  assert.ok(rotated && rotated !== stored, `${stored} -> ${rotated}`);
  assert.equal(JSON.parse(await mainPageRecord()).refresh_token, null);
});

test('signing out closes the tabs and deletes the keyring item', async () => {
  await waitFor(async () => (await tabs()).some((t) => t.productType === 'editor'), 'the tabs restored after the restart');
  const stored = keyringToken();

  assert.deepEqual(await driver.invoke('sign_out'), { ok: SIGNED_OUT });
  assert.deepEqual(await tabs(), []);
  assert.equal(keyringToken(), null);
  assert.equal(keyringItems(), '');
  assert.equal(await mainPageRecord(), null);
  await waitFor(async () => (await pageText()).includes('Continue in browser'), 'the sign-in screen');

  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  assert.equal(seen.logoutBodies.at(-1), `client_id=${CLIENT_ID}&refresh_token=${stored}`);

  // Nothing comes back after another restart.
  await restart();
  assert.deepEqual(await authStatus(), SIGNED_OUT);
  assert.deepEqual(await tabs(), []);
  await waitFor(async () => (await pageText()).includes('Continue in browser'), 'the sign-in screen after the restart');
  assert.deepEqual((await authority.report()).tokenBodies, seen.tokenBodies);
});
