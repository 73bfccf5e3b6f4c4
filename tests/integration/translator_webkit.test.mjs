// The translation library's loader in WebKitGTK, from a document-start user script as
// the launcher injects it: the library module and its WebAssembly runtime come from a
// loopback CDN serving the installed npm files, pass their pinned digests, the module is
// imported from a blob: URL, and the runtime starts from the checked bytes without the
// library fetching any code of its own. A loopback model hub serves a model that is not
// ONNX, so the run ends in the runtime's own parse error: proof that it started.
//   WEBVIEW_PROBE=<webview_probe> node --test translator_webkit.test.mjs
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import { startDisplay } from '../e2e/harness.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const modules = path.join(webDir, 'node_modules');
const { build } = await import(path.join(modules, 'esbuild/lib/main.js'));
const { translatorFiles } = await import(path.join(webDir, 'tools/page-scripts.mjs'));

let server, base, display, files;
const requests = [];

before(async () => {
  files = await translatorFiles();
  const served = {
    [files.library.path]: path.join(modules, '@huggingface/transformers/dist/transformers.min.js'),
    [files.wasm.path]: path.join(modules, 'onnxruntime-web/dist/ort-wasm-simd-threaded.asyncify.wasm'),
  };
  server = http.createServer((req, res) => {
    requests.push(req.url);
    const headers = { 'access-control-allow-origin': '*' };
    if (req.url === '/') return res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>p</title>');
    if (served[req.url]) return res.writeHead(200, headers).end(readFileSync(served[req.url]));
    if (req.url === '/hub/t/m/resolve/main/config.json') return res.writeHead(200, headers).end('{"model_type":"bert"}');
    if (req.url === '/hub/t/m/resolve/main/onnx/model.onnx') return res.writeHead(200, headers).end('not a model');
    res.writeHead(404, headers).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  display = await startDisplay();
});

after(async () => {
  await display?.stop();
  server?.close();
});

// The loader and the API's environment set-up, driven as create() drives them, with the
// model hub pointed at the loopback server.
const probeSource = `
import { importPinnedLibrary, pageLoaderTools } from ${JSON.stringify(path.join(webDir, 'scripts/lib/translator/loader.ts'))};
import { configureEnvironment } from ${JSON.stringify(path.join(webDir, 'scripts/lib/translator/api.ts'))};
const probe = (window.__probe = {});
const tools = pageLoaderTools();
(async () => {
  try {
    const library = await importPinnedLibrary(location.origin, __FILES__, tools);
    configureEnvironment(library.env);
    library.env.remoteHost = location.origin + '/hub/';
    library.env.useBrowserCache = false;
    const wasm = library.env.backends.onnx.wasm;
    probe.wasm = { paths: wasm.wasmPaths === undefined, bytes: wasm.wasmBinary.byteLength, threads: wasm.numThreads };
    await library.AutoModel.from_pretrained('t/m', { dtype: 'fp32', device: 'wasm' });
    probe.outcome = 'loaded';
  } catch (error) {
    probe.outcome = String(error && error.message);
  }
  probe.done = true;
})();`;

test('the library and its runtime load from checked bytes only', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'translator-webkit-'));
  const bundled = await build({
    stdin: { contents: probeSource, loader: 'ts', resolveDir: webDir },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'es2020',
    define: { __FILES__: JSON.stringify(files) },
  });
  const scriptFile = path.join(dir, 'probe.js');
  writeFileSync(scriptFile, bundled.outputFiles[0].text);
  const { stdout } = await promisify(execFile)(process.env.WEBVIEW_PROBE, [`${base}/`, scriptFile], {
    env: { ...process.env, DISPLAY: display.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    timeout: 90_000,
  });
  const probe = JSON.parse(stdout);
  assert.deepEqual(probe.wasm, { paths: true, bytes: readFileSync(path.join(modules, 'onnxruntime-web/dist/ort-wasm-simd-threaded.asyncify.wasm')).length, threads: 1 });
  assert.match(probe.outcome, /protobuf parsing failed/);
  assert.deepEqual(
    requests.filter((r) => r !== '/favicon.ico'),
    ['/', files.library.path, files.wasm.path, '/hub/t/m/resolve/main/config.json', '/hub/t/m/resolve/main/onnx/model.onnx'],
  );
});
