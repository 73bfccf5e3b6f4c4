// After a whole session in the real program (sign-in through the system browser, product
// tabs, a restart that refreshes the session, sign-out and a quit with Ctrl+Q), no secret
// of the session is in a line the program wrote or in any file under its home, data,
// cache, config or runtime directories: not in the product pages' storage, not in the
// main page's, not in a database's log or free space. The same holds once a later run has
// started and ended signed out. The product pages keep their other items, and the website
// data is readable by the user alone. The authority tags every code and token it issues
// with a word of this run; the PKCE verifiers are read from its token requests. Runs with
// gnome-keyring on the test's own session bus (the keyring's files are the bus's, outside
// the directories searched).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { AUTH_PORT, launchWithProducts, startSignInWorld, takeReport, waitFor } from './harness.mjs';

const SIGN_IN_ORIGIN = `http://127.0.0.1:${AUTH_PORT}`;
const TAG = `leak${crypto.randomBytes(6).toString('hex')}`;

let world, authority, dirs, origin, desktop, driver;
const reports = new Map();
// What the program wrote, over every launch.
const logs = [];

// A product page that keeps an item of its own and reports it with the record it holds.
const productPage = (name) => `<!doctype html><meta charset="utf-8"><title>${name} - Vexaro</title><script>
const own = localStorage.getItem('${name}.own');
localStorage.setItem('${name}.own', 'kept');
const key = Object.keys(localStorage).find((k) => k.startsWith('oidc.user:'));
fetch('/report/${name}', { method: 'POST', body: JSON.stringify({ record: key ? localStorage.getItem(key) : null, own }) });
</script>`;

async function launch() {
  desktop = await launchWithProducts({
    display: world.display.display,
    dirs,
    products: [
      { productType: 'editor', label: 'Editor', origin: `${origin}/editor`, mode: 'tab' },
      { productType: 'viewer', label: 'Viewer', origin: `${origin}/viewer`, mode: 'tab' },
    ],
    authOrigin: SIGN_IN_ORIGIN,
  });
  driver = desktop.driver;
}

async function stop() {
  await desktop.stop();
  logs.push(desktop.log.join(''));
  desktop = null;
}

const authStatus = async () => (await driver.invoke('auth_status')).ok;
const pageText = () => driver.execute('return document.body.innerText;');

// The product pages' local storage: WebKit's database of their origin (and its log).
function productStorage(root) {
  const { protocol, hostname, port } = new URL(origin);
  const name = `${protocol.slice(0, -1)}_${hostname}_${port}`;
  const local = path.join(root, 'com.vexaro.desktop', 'webview', 'localstorage');
  if (!fs.existsSync(local)) return [];
  return fs.readdirSync(local).filter((f) => f.startsWith(`${name}.localstorage`)).map((f) => path.join(local, f));
}

// Every regular file below `root`.
function walk(root, files = []) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) walk(full, files);
    else if (entry.isFile()) files.push(full);
  }
  return files;
}

// Every file and directory below the website data directory whose mode lets anyone but
// the user in.
function notPrivate(root) {
  const found = [];
  const visit = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const mode = fs.lstatSync(full).mode & 0o777;
      if (entry.isDirectory()) {
        if (mode !== 0o700) found.push(`${full} ${mode.toString(8)}`);
        visit(full);
      } else if (entry.isFile() && mode !== 0o600) found.push(`${full} ${mode.toString(8)}`);
    }
  };
  visit(root);
  return found;
}

// The kinds of secret in `bytes`, read as ASCII (UTF-8 and Latin-1 alike for these) and
// as UTF-16 at either alignment (WebKit's local storage keeps values so).
function found(bytes, secrets) {
  const texts = [bytes.toString('latin1'), bytes.toString('utf16le'), bytes.subarray(1).toString('utf16le')];
  return secrets.filter(({ pattern }) => texts.some((t) => pattern.test(t))).map(({ kind }) => kind);
}

before(async () => {
  world = await startSignInWorld({
    windowManager: true,
    pages: (req, res) => {
      if (takeReport(req, res, reports)) return;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(productPage(req.url.split('/')[1]));
    },
  });
  ({ authority, dirs, origin } = world);
  await authority.setTokenTag(TAG);
  await launch();
});

after(async () => {
  await desktop?.stop();
  if (world) {
    const { code, stderr } = await world.stop();
    assert.equal(code, 0, stderr);
  }
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true });
});

// The secrets this run's authority issued: every code and token carries the tag (the
// access, refresh and ID tokens, whose signature is "sig-<tag>", and the authorization
// codes), and the PKCE verifiers are those of its token requests.
async function issuedSecrets() {
  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  const grants = seen.tokenBodies.map((body) => new URLSearchParams(body));
  const verifiers = grants.map((g) => g.get('code_verifier')).filter(Boolean);
  return {
    seen,
    grants,
    verifiers,
    secrets: [
      { kind: 'access token', pattern: new RegExp(`access-\\d+-${TAG}`) },
      { kind: 'refresh token', pattern: new RegExp(`refresh-\\d+-${TAG}`) },
      { kind: 'ID token', pattern: new RegExp(`sig-${TAG}`) },
      { kind: 'authorization code', pattern: new RegExp(`code-\\d+-${TAG}`) },
      ...verifiers.map((v) => ({ kind: 'PKCE verifier', pattern: new RegExp(v) })),
    ],
  };
}

// Every file under the program's directories that holds one of `secrets`.
function leaks(secrets) {
  const roots = ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'].map((k) => dirs[k]);
  const files = roots.flatMap((root) => walk(root));
  return {
    files,
    leaks: files
      .map((file) => ({ file: path.relative(dirs.root, file), secrets: found(fs.readFileSync(file), secrets) }))
      .filter((hit) => hit.secrets.length > 0),
  };
}

test('a whole session leaves no token in a log line or any file outside the keyring, this run or the next', async () => {
  // Sign-in through the system browser.
  const button = await waitFor(async () => {
    try {
      return await driver.findElement('xpath', "//button[contains(., 'Continue in browser')]");
    } catch {
      return null;
    }
  }, 'the sign-in button');
  await driver.click(button);
  await waitFor(async () => (await authStatus()).signedIn, 'the program to be signed in');
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher greeting the user');

  // Product tabs, seeded with the session.
  for (const productType of ['editor', 'viewer']) {
    assert.ok((await driver.invoke('open_product_tab', { productType })).ok);
    const seen = await waitFor(() => reports.get(productType), `the report of ${productType}`);
    assert.ok(seen.record && seen.record.includes(TAG), `the ${productType} tab holds the session: ${JSON.stringify(seen)}`);
  }

  // The program ends signed in: the product pages' storage holds the session, and the
  // search sees it there (values are kept as UTF-16).
  await stop();
  {
    const { secrets } = await issuedSecrets();
    const product = productStorage(dirs.XDG_DATA_HOME);
    assert.ok(product.some((file) => found(fs.readFileSync(file), secrets).includes('refresh token')),
      `the session in the product pages' storage: ${product.join(', ')}`);
  }

  // A restart: the session comes back from the keyring through the refresh grant; no tab
  // of a product is opened in this run.
  await launch();
  await waitFor(async () => (await authStatus()).signedIn, 'the restored session');
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher after the restart');

  // Sign-out, and the person quits at once.
  assert.equal((await driver.invoke('sign_out')).ok.signedIn, false);
  assert.ok(await desktop.quitWithKeys(), 'the program quits on Ctrl+Q');
  await stop();

  const { seen, grants, verifiers, secrets } = await issuedSecrets();
  assert.deepEqual(grants.map((g) => g.get('grant_type')), ['authorization_code', 'refresh_token']);
  assert.ok(grants[1].get('refresh_token').endsWith(`-${TAG}`), 'the authority tagged the tokens');
  assert.ok(seen.logoutBodies.length === 1 && seen.logoutBodies[0].includes(TAG), 'the sign-out ended the session at the authority');
  assert.equal(verifiers.length, 1);

  assert.ok(logs.join('').includes(`[vexaro-desktop] loaded ${origin}/editor in tab-`), 'the program’s lines were read');
  const leakedLines = logs.join('').split('\n').filter((line) => found(Buffer.from(line), secrets).length > 0);
  assert.deepEqual(leakedLines, [], 'log lines holding a secret');

  const afterSignOut = leaks(secrets);
  console.log(`searched ${afterSignOut.files.length} files after the sign-out`);
  assert.deepEqual(afterSignOut.leaks, [], 'files holding a secret after the sign-out');
  const webview = path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'webview');
  assert.deepEqual(notPrivate(webview), [], 'website data others may read');

  // A later run, signed out: the product pages kept their own items and hold no record;
  // after it ends nothing has come back.
  reports.clear();
  await launch();
  assert.equal((await authStatus()).signedIn, false);
  for (const productType of ['editor', 'viewer']) {
    assert.ok((await driver.invoke('open_product_tab', { productType })).ok);
    const report = await waitFor(() => reports.get(productType), `the report of ${productType} signed out`);
    assert.deepEqual(report, { record: null, own: 'kept' }, productType);
  }
  await stop();
  const nextRun = leaks(secrets);
  assert.deepEqual(nextRun.leaks, [], 'files holding a secret after the next run');
  assert.deepEqual(notPrivate(webview), [], 'website data others may read after the next run');
});
