// The loopback fakes and the program for scripts/demo.sh, which builds the program and
// starts this on a private session bus with a keyring. Ctrl-C (or SIGTERM) stops the
// program and every fake started here.
//
// Environment: VEXARO_DEMO_BUILD (the build directory), DISPLAY.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = process.env.VEXARO_DEMO_BUILD;
if (!BUILD || !process.env.DISPLAY) {
  console.error('start the demo with scripts/demo.sh');
  process.exit(2);
}
process.env.VEXARO_DESKTOP_BIN = path.join(BUILD, 'vexaro-desktop');
process.env.VEXARO_FAKE_AUTHORITY_BIN = path.join(BUILD, 'tests/integration/fake_authority_server');
const { installStubBrowser, privateDirs, startDesktop, startFakeAuthority, waitForPage, waitForShellRegistry } =
  await import('../tests/e2e/harness.mjs');
const { makeRelease, makeUserInstall, startUpdateFeed } = await import('../tests/e2e/update_feed.mjs');

// The ports the build was configured with (scripts/demo.sh, as scripts/test.sh).
const AUTH_PORT = 47890;
const FEED_PORT = 47891;
const STORE_PORT = 47897;

// A build setting from the build directory's cache.
function buildSetting(name) {
  const cache = fs.readFileSync(path.join(BUILD, 'CMakeCache.txt'), 'utf8');
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1] ?? '';
}

// The launcher's products and how the shell offers each, read from the page's sources.
function launcherProducts() {
  const labels = fs.readFileSync(path.join(REPO, 'web/src/library/launcherProducts.ts'), 'utf8');
  const modes = fs.readFileSync(path.join(REPO, 'web/src/desktop/productModes.ts'), 'utf8');
  const products = [];
  for (const [, type, label] of labels.matchAll(/\{ type: "([\w-]+)", label: "([^"]+)" \}/g)) {
    const m = new RegExp(`^\\s+${type}: \\{ mode: "(\\w+)"(, listed: false)?`, 'm').exec(modes);
    if (m) products.push({ type, label, mode: m[1], listed: !m[2] });
  }
  return products;
}

const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

// A product page of the demo: its name, where it is served from, and a button that fetches
// the English → German translation model through the program.
function productPage(label) {
  return `<!doctype html><meta charset="utf-8"><title>${escapeHtml(label)} - Vexaro</title>
<style>body{font:16px system-ui,sans-serif;margin:40px;color:#1e293b;background:#f8fafc}
button{font:inherit;padding:6px 14px}code{background:#e2e8f0;padding:1px 4px}</style>
<h1>${escapeHtml(label)}</h1>
<p>A stand-in for the product's page, served by the demo from <code id="origin"></code>.</p>
<p><button id="model">Fetch the English → German translation model</button> <span id="result"></span></p>
<script>
document.getElementById('origin').textContent = location.origin;
document.getElementById('model').addEventListener('click', async () => {
  const out = document.getElementById('result');
  out.textContent = 'fetching…';
  try {
    const bytes = await window.__VEXARO_IPC__.invoke('translation_model', { from: 'en', to: 'de', part: 'model' });
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    out.textContent = bytes.length + ' bytes, SHA-256 ' + digest.slice(0, 16) + '…';
  } catch (e) {
    out.textContent = String(e);
  }
});
</script>`;
}

// A throwaway certificate authority and a certificate for 127.0.0.1.
function makePki(dir) {
  const run = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Vexaro Demo Model Store CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-keyout', `${dir}/ca.key`, '-out', `${dir}/ca.pem`);
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', `${dir}/store.key`, '-out', `${dir}/store.csr`);
  fs.writeFileSync(`${dir}/store.ext`, 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-days', '2', '-in', `${dir}/store.csr`, '-CA', `${dir}/ca.pem`, '-CAkey', `${dir}/ca.key`,
    '-CAcreateserial', '-extfile', `${dir}/store.ext`, '-out', `${dir}/store.pem`);
}

// The translation-model store: a model list with one English → German model of 1 MiB.
async function startModelStore(pkiDir) {
  const bucket = buildSetting('VEXARO_MODEL_STORE_BUCKET');
  const model = Buffer.from(crypto.randomBytes(1 << 20).map((b) => b & 0x3f));
  const gz = zlib.gzipSync(model);
  const list = {
    baseUrl: `https://127.0.0.1:${STORE_PORT}/${bucket}/models/`,
    models: {
      'en-de': [
        {
          releaseStatus: 'Release',
          files: { model: { path: 'en-de/model.gz', uncompressedHash: crypto.createHash('sha256').update(model).digest('hex') } },
        },
      ],
    },
  };
  makePki(pkiDir);
  // The build trusts the authority in this file for the store, and only for the store.
  fs.copyFileSync(`${pkiDir}/ca.pem`, buildSetting('VEXARO_MODEL_STORE_TEST_CA'));
  const server = https.createServer(
    { key: fs.readFileSync(`${pkiDir}/store.key`), cert: fs.readFileSync(`${pkiDir}/store.pem`) },
    (req, res) => {
      if (req.url === `/${bucket}/db/models.json`) return res.end(JSON.stringify(list));
      if (req.url === `/${bucket}/models/en-de/model.gz`) return res.end(gz);
      res.writeHead(404).end();
    },
  );
  await listen(server, STORE_PORT);
  return server;
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
}

const stops = [];
let stopping = false;
async function stopAll(code) {
  if (stopping) return;
  stopping = true;
  console.log('\nstopping the demo…');
  for (const stop of stops.reverse()) {
    try {
      await stop();
    } catch (e) {
      console.error(String(e.message ?? e));
    }
  }
  process.exit(code);
}
process.on('SIGINT', () => stopAll(0));
process.on('SIGTERM', () => stopAll(0));

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-demo-'));
  const scratchRemoval = async () => fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  stops.push(scratchRemoval);

  const authority = await startFakeAuthority(AUTH_PORT);
  stops.push(() => authority.stop());
  console.log(`sign-in authority and platform API: ${authority.authority} (signs in Ada Lovelace, ada@example.test)`);

  const pkiDir = path.join(scratch, 'store-pki');
  fs.mkdirSync(pkiDir);
  const store = await startModelStore(pkiDir);
  stops.push(() => new Promise((resolve) => store.close(resolve)));
  console.log(`translation-model store: https://127.0.0.1:${STORE_PORT}/`);

  const products = launcherProducts();
  const pages = http.createServer((req, res) => {
    const type = new URL(req.url, 'http://localhost').pathname.split('/')[1];
    const product = products.find((p) => p.type === type);
    if (!product) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(productPage(product.label));
  });
  await listen(pages, 0);
  stops.push(() => new Promise((resolve) => { pages.closeAllConnections(); pages.close(resolve); }));
  const pagesOrigin = `http://localhost:${pages.address().port}`;
  console.log(`product pages: ${pagesOrigin}/<product> (${products.map((p) => p.type).join(', ')})`);

  // The program runs as a per-user install of this version, and the feed offers the next.
  const dirs = privateDirs(path.join(scratch, 'session'));
  const version = JSON.parse(fs.readFileSync(path.join(REPO, 'web/package.json'), 'utf8')).version;
  const next = version.replace(/(\d+)$/, (n) => String(Number(n) + 1));
  const install = makeUserInstall(dirs.HOME, process.env.VEXARO_DESKTOP_BIN, version);
  // Previews find the player next to the program.
  if (fs.existsSync(path.join(BUILD, 'player'))) {
    fs.symlinkSync(path.join(BUILD, 'player'), path.join(path.dirname(install.executableOf(version)), 'player'));
  }
  const keyDir = path.join(BUILD, 'update-test');
  const feed = await startUpdateFeed({ keyDir, port: FEED_PORT });
  stops.push(() => feed.stop());
  const releaseDir = path.join(scratch, 'release');
  fs.mkdirSync(releaseDir);
  console.log(`making release ${next} for the update feed…`);
  const release = makeRelease({
    buildDir: BUILD,
    version: next,
    keyDir,
    baseUrl: `https://127.0.0.1:${FEED_PORT}/desktop`,
    out: releaseDir,
    notes: 'A release made by the demo',
  });
  feed.serve(`/desktop/latest-linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}.json`, release.feed);
  feed.serve(`/desktop/${release.name}`, release.bytes, { seconds: 3 });
  console.log(`update feed: https://127.0.0.1:${FEED_PORT}/desktop/ (offers ${next})`);

  // The system browser: a stand-in that follows the sign-in's redirects back to the program.
  installStubBrowser(dirs);
  const desktop = await startDesktop({ display: process.env.DISPLAY, dirs, binary: install.executable });
  stops.push(() => desktop.stop());
  desktop.log.push = ((push) => (chunk) => {
    process.stdout.write(chunk);
    return push(chunk);
  })(desktop.log.push.bind(desktop.log));
  const { driver } = desktop;
  await waitForPage(driver);
  await waitForShellRegistry(desktop.log);
  // The page's products, on the demo's pages instead of the platform's hosts.
  const routes = products.map((p) => ({
    productType: p.type,
    label: p.label,
    origin: `${pagesOrigin}/${p.type}`,
    mode: p.mode,
    listed: p.listed,
  }));
  const applied = await driver.invoke('set_product_registry', { products: routes, authOrigin: `http://127.0.0.1:${AUTH_PORT}` });
  if (applied.err !== undefined) throw new Error(`the products were refused: ${applied.err}`);
  console.log('\nthe program is running: press "Continue in browser" to sign in; Ctrl-C here stops everything.');
  // An installed update restarts the program from the install, outside the driver's
  // session: whatever runs from the install is stopped at the end too.
  stops.splice(stops.indexOf(scratchRemoval) + 1, 0, async () => {
    for (const pid of fromInstall(install.root)) process.kill(pid, 'SIGTERM');
  });
}

// The processes whose executable lies under `root`.
function fromInstall(root) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readlinkSync(`/proc/${name}/exe`).startsWith(root + path.sep)) found.push(Number(name));
    } catch {}
  }
  return found;
}

main().catch((e) => {
  console.error(e.stack || String(e));
  stopAll(1);
});
