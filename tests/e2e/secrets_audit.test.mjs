// After a whole session in the real program (sign-in through the system browser, product
// tabs, a restart that refreshes the session, sign-out), no secret of the session is in a
// line the program wrote or in a file under its home, data, cache, config or runtime
// directories, but for the product pages' own storage (and the main page's mirrored access
// and ID tokens in its local storage, see below). The authority tags every code and
// token it issues with a word of this run; the PKCE verifiers are read from its token
// requests. Runs with gnome-keyring on the test's own session bus (the keyring's files are
// the bus's, outside the directories searched).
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

// A product page that reports the record it was seeded with.
const productPage = (name) => `<!doctype html><meta charset="utf-8"><title>${name} - Vexaro</title><script>
fetch('/report/${name}', { method: 'POST', body: JSON.stringify({ record: localStorage.getItem(localStorage.key(0)) }) });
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

// The product pages' own storage: what WebKit keeps for their origin under its data
// directory, and nothing else WebKit keeps (the main page's storage, the cookie jar, the
// HTTP cache and the HSTS list are searched like any other file). That is
//   webview/localstorage/<scheme>_<host>_<port>.localstorage (and its -wal, -shm, -journal)
//   webview/databases/indexeddb/<scheme>_<host>_<port>/
//   webview/storage/<top origin>/<origin>/ whose "origin" file names the product origin as both
function productStorage(root) {
  const { protocol, hostname, port } = new URL(origin);
  const name = `${protocol.slice(0, -1)}_${hostname}_${port}`;
  const webview = path.join(root, 'com.vexaro.desktop', 'webview');
  const found = [];
  const local = path.join(webview, 'localstorage');
  if (fs.existsSync(local))
    for (const file of fs.readdirSync(local)) if (new RegExp(`^${name}\\.localstorage(-wal|-shm|-journal)?$`).test(file)) found.push(path.join(local, file));
  const indexed = path.join(webview, 'databases', 'indexeddb', name);
  if (fs.existsSync(indexed)) found.push(indexed);
  const storage = path.join(webview, 'storage');
  if (fs.existsSync(storage))
    for (const top of fs.readdirSync(storage, { withFileTypes: true }).filter((e) => e.isDirectory()))
      for (const frame of fs.readdirSync(path.join(storage, top.name))) {
        const file = path.join(storage, top.name, frame, 'origin');
        if (!fs.existsSync(file)) continue;
        const origins = readOriginFile(fs.readFileSync(file));
        if (origins.length === 2 && origins.every((o) => o === `${protocol}//${hostname}:${port}`)) found.push(path.dirname(file));
      }
  return found;
}

// The two origins (top frame's, then the frame's) an "origin" file holds: each a scheme
// and a host, as strings (a 32-bit length, a byte that is 1 for 8-bit text, the text),
// and a port (a byte that is 1 when there is one, then 16 bits).
function readOriginFile(bytes) {
  const out = [];
  let at = 0;
  const string = () => {
    const length = bytes.readUInt32LE(at);
    const narrow = bytes[at + 4] === 1;
    const size = narrow ? length : 2 * length;
    const text = bytes.subarray(at + 5, at + 5 + size).toString(narrow ? 'latin1' : 'utf16le');
    at += 5 + size;
    return text;
  };
  try {
    while (at < bytes.length) {
      const scheme = string();
      const host = string();
      const port = bytes[at] === 1 ? `:${bytes.readUInt16LE(at + 1)}` : '';
      at += bytes[at] === 1 ? 3 : 1;
      out.push(`${scheme}://${host}${port}`);
    }
  } catch {
    return [];
  }
  return out;
}

// Every regular file below `root`, but for those in `skip`.
function walk(root, skip, files = []) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (skip.includes(full)) continue;
    if (entry.isDirectory()) walk(full, skip, files);
    else if (entry.isFile()) files.push(full);
  }
  return files;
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

test('a whole session leaves no token in a log line or a file outside the keyring and the product pages’ storage', async () => {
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

  // A restart: the session comes back from the keyring through the refresh grant.
  await stop();
  await launch();
  await waitFor(async () => (await authStatus()).signedIn, 'the restored session');
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher after the restart');

  // Sign-out, and the program ends, so all it keeps is written.
  assert.equal((await driver.invoke('sign_out')).ok.signedIn, false);
  await stop();

  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  const grants = seen.tokenBodies.map((body) => new URLSearchParams(body));
  assert.deepEqual(grants.map((g) => g.get('grant_type')), ['authorization_code', 'refresh_token']);
  assert.ok(grants[1].get('refresh_token').endsWith(`-${TAG}`), 'the authority tagged the tokens');
  assert.ok(seen.logoutBodies.length === 1 && seen.logoutBodies[0].includes(TAG), 'the sign-out ended the session at the authority');
  const verifiers = grants.map((g) => g.get('code_verifier')).filter(Boolean);
  assert.equal(verifiers.length, 1);
  // Every code and token carries the tag: the access, refresh and ID tokens (whose
  // signature is "sig-<tag>") and the authorization codes.
  const secrets = [
    { kind: 'access token', pattern: new RegExp(`access-\\d+-${TAG}`) },
    { kind: 'refresh token', pattern: new RegExp(`refresh-\\d+-${TAG}`) },
    { kind: 'ID token', pattern: new RegExp(`sig-${TAG}`) },
    { kind: 'authorization code', pattern: new RegExp(`code-\\d+-${TAG}`) },
    ...verifiers.map((v) => ({ kind: 'PKCE verifier', pattern: new RegExp(v) })),
  ];

  assert.ok(logs.join('').includes(`[vexaro-desktop] loaded ${origin}/editor in tab-`), 'the program’s lines were read');
  const leakedLines = logs.join('').split('\n').filter((line) => found(Buffer.from(line), secrets).length > 0);
  assert.deepEqual(leakedLines, [], 'log lines holding a secret');

  const product = productStorage(dirs.XDG_DATA_HOME);
  const roots = ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'].map((k) => dirs[k]);
  const files = roots.flatMap((root) => walk(root, product));
  // The main page holds the mirrored sign-in record (its access and ID tokens; the refresh
  // token stays in the keyring) in its local storage. Sign-out removes the record, but
  // the database keeps the removed row's bytes until they are written over: those two
  // tokens may still be read there, nothing else.
  const mainPage = /\/webview\/localstorage\/vexaro-app_localhost_0\.localstorage(-wal|-shm|-journal)?$/;
  const mirrored = ['access token', 'ID token'];
  const leaks = files
    .map((file) => ({ file: path.relative(dirs.root, file), secrets: found(fs.readFileSync(file), secrets) }))
    .map((hit) => (mainPage.test(hit.file) ? { ...hit, secrets: hit.secrets.filter((k) => !mirrored.includes(k)) } : hit))
    .filter((hit) => hit.secrets.length > 0);
  console.log(`searched ${files.length} files; the product pages' storage: ${product.map((d) => path.relative(dirs.root, d)).join(', ')}`);
  assert.deepEqual(leaks, [], 'files holding a secret');
  // The search sees a token where there is one: the product pages' storage holds theirs.
  const productFiles = product.flatMap((p) => (fs.statSync(p).isDirectory() ? walk(p, []) : [p]));
  assert.ok(productFiles.some((file) => found(fs.readFileSync(file), secrets).includes('refresh token')),
    `the session in the product pages' storage: ${productFiles.join(', ')}`);
});
