// Translation models in the real program: a product page on a loopback origin asks for a
// pair's parts and a model file; the program fetches the list and the gzip file from a
// loopback HTTPS model store, checks and caches the file, and the page receives its bytes
// as a Uint8Array whose length and SHA-256 it checks itself.
//
// The test build points the model store at VEXARO_MODEL_STORE_HOST (a loopback host:port)
// and trusts the certificate authority in the file VEXARO_MODEL_STORE_TEST_CA, both fixed
// when the build is configured; this test makes that authority and writes the file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import { launchWithProducts, privateDirs, startDisplay, takeReport, waitFor } from './harness.mjs';

const STORE_HOST = process.env.VEXARO_MODEL_STORE_HOST ?? '';
const BUCKET = process.env.VEXARO_MODEL_STORE_BUCKET ?? '';
const CA_FILE = process.env.VEXARO_MODEL_STORE_TEST_CA ?? '';
const storeMatch = /^127\.0\.0\.1:(\d+)$/.exec(STORE_HOST);
const skip = !storeMatch || !BUCKET || !CA_FILE
  ? 'the build does not point the model store at a loopback port with a test authority' : false;

let display, desktop, driver, store, pages, dirs, pki;
const reports = new Map();
const storeRequests = [];
// A model file of 3 MiB with some structure, so gzip has something to do.
const model = Buffer.from(crypto.randomBytes(3 * 1024 * 1024).map((b) => b & 0x3f));
const modelDigest = crypto.createHash('sha256').update(model).digest('hex');

function makePki() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-model-pki-'));
  const run = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Vexaro Test Model Store CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-keyout', `${dir}/ca.key`, '-out', `${dir}/ca.pem`);
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', `${dir}/store.key`, '-out', `${dir}/store.csr`);
  fs.writeFileSync(`${dir}/store.ext`, 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-days', '2', '-in', `${dir}/store.csr`, '-CA', `${dir}/ca.pem`, '-CAkey', `${dir}/ca.key`,
    '-CAcreateserial', '-extfile', `${dir}/store.ext`, '-out', `${dir}/store.pem`);
  return dir;
}

// The product page: asks for the parts, then the model, and reports what arrived.
const productPage = `<!doctype html><title>translator - Vexaro</title><script>
addEventListener('load', async () => {
  const ipc = window.__VEXARO_IPC__;
  const report = {};
  try {
    report.parts = await ipc.invoke('translation_model_parts', { from: 'en', to: 'de' });
    const bytes = await ipc.invoke('translation_model', { from: 'en', to: 'de', part: 'model' });
    report.isUint8Array = bytes instanceof Uint8Array;
    report.length = bytes.length;
    report.digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    const again = await ipc.invoke('translation_model', { from: 'en', to: 'de', part: 'model' });
    report.againLength = again.length;
  } catch (e) {
    report.error = String(e);
  }
  for (const [args, key] of [[{ from: 'EN', to: 'de', part: 'model' }, 'badLanguage'],
                             [{ from: 'en', to: 'de', part: 'lex' }, 'badPart'],
                             [{ from: 'en', to: 'fr', part: 'model' }, 'noPair']]) {
    report[key] = await ipc.invoke('translation_model', args).then(() => 'resolved', (e) => String(e));
  }
  report.tabState = await ipc.invoke('tab_state').then(() => 'resolved', (e) => String(e));
  await fetch('/report/translator', { method: 'POST', body: JSON.stringify(report) });
});
</script>`;

before(async () => {
  if (skip) return;
  pki = makePki();
  fs.copyFileSync(`${pki}/ca.pem`, CA_FILE);
  const gz = zlib.gzipSync(model);
  const list = {
    baseUrl: `https://${STORE_HOST}/${BUCKET}/models/`,
    models: {
      'en-de': [
        { releaseStatus: 'Nightly', files: { model: { path: 'nightly.gz' } } },
        { releaseStatus: 'Release', files: { lexicalShortlist: { path: 'en-de/lex.gz' }, model: { path: 'en-de/model.gz', uncompressedHash: modelDigest.toUpperCase() }, notAPart: { path: 'x' } } },
      ],
    },
  };
  store = https.createServer({ key: fs.readFileSync(`${pki}/store.key`), cert: fs.readFileSync(`${pki}/store.pem`) }, (req, res) => {
    storeRequests.push(req.url);
    if (req.url === `/${BUCKET}/db/models.json`) return res.end(JSON.stringify(list));
    if (req.url === `/${BUCKET}/models/en-de/model.gz`) return res.end(gz);
    res.writeHead(404).end();
  });
  await new Promise((resolve, reject) => {
    store.once('error', (e) => reject(new Error(`the model store cannot listen on ${STORE_HOST}: ${e.message}`)));
    store.listen(Number(storeMatch[1]), '127.0.0.1', resolve);
  });
  pages = http.createServer((req, res) => {
    if (takeReport(req, res, reports)) return;
    res.writeHead(200, { 'content-type': 'text/html' }).end(productPage);
  });
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  display = await startDisplay();
  dirs = privateDirs();
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [{ productType: 'translator', label: 'Translator', origin: `http://localhost:${pages.address().port}/t`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  store?.close();
  pages?.close();
  if (pki) fs.rmSync(pki, { recursive: true, force: true });
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('a product page gets a verified model as bytes; the file is cached', { skip }, async () => {
  assert.ok((await driver.invoke('open_product_tab', { productType: 'translator' })).ok);
  const seen = await waitFor(() => reports.get('translator'), 'the product page report', 60000).catch((e) => {
    throw new Error(`${e.message}\nstore requests: ${storeRequests.join(' ')}\n${desktop.log.join('')}`);
  });
  assert.deepEqual(seen, {
    parts: ['model', 'lexicalShortlist'],
    isUint8Array: true,
    length: model.length,
    digest: modelDigest,
    againLength: model.length,
    badLanguage: 'Not a translation language',
    badPart: 'Not a translation model file',
    noPair: 'No translation model for en \u2192 fr',
    tabState: 'Command tab_state not allowed by ACL',
  });
  // One download: the second request was a cache hit.
  assert.equal(storeRequests.filter((u) => u.endsWith('/model.gz')).length, 1);
  const cache = path.join(dirs.XDG_CACHE_HOME, 'com.vexaro.desktop', 'translation-models');
  assert.ok(fs.readFileSync(path.join(cache, 'files', 'en-de', 'model')).equals(model));
  assert.ok(fs.existsSync(path.join(cache, 'registry.json')));
  assert.deepEqual(fs.readdirSync(path.join(cache, 'files', 'en-de')), ['model']);
});

test('the main page may not ask for models', { skip }, async () => {
  assert.deepEqual(await driver.invoke('translation_model', { from: 'en', to: 'de', part: 'model' }),
    { err: 'Command translation_model not allowed by ACL' });
});
