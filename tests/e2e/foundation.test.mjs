// The real program under Xvfb: its page comes from the embedded asset table, commands
// answer from the page with the right permissions, frames cannot call commands, and the
// window is maximized after setup.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { privateDirs, screenshotIfAsked, sleep, startDesktop, startDisplay, waitFor, waitForPage } from './harness.mjs';

let display, desktop, driver, frameServer, framePort;

before(async () => {
  display = await startDisplay({ windowManager: true });
  desktop = await startDesktop({ display: display.display, dirs: privateDirs() });
  driver = desktop.driver;
  await waitForPage(driver);

  // A page on another origin that tries to reach the program from inside a frame.
  frameServer = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>
      (async () => {
        const report = { hasIpc: typeof window.__VEXARO_IPC__ };
        try {
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexaroIpc;
          report.hasHandler = !!h;
          if (h) {
            try {
              report.reply = String(await h.postMessage(JSON.stringify({ key: 'guess', cmd: 'plugin:app|version', args: {} })));
            } catch (e) { report.reply = 'rejected: ' + e; }
          }
          try { report.parentIpc = typeof window.parent.__VEXARO_IPC__; } catch (e) { report.parentIpc = 'blocked'; }
        } catch (e) { report.error = String(e); }
        window.parent.postMessage({ frameReport: report }, '*');
      })();
    </script>`);
  });
  await new Promise((r) => frameServer.listen(0, '127.0.0.1', r));
  framePort = frameServer.address().port;
});

after(async () => {
  screenshotIfAsked(display);
  await desktop?.stop();
  await display?.stop();
  frameServer?.close();
});

test('the main page is served from the embedded asset table', async () => {
  assert.equal(await driver.url(), 'vexaro-app://localhost/index.html');
  assert.equal(await driver.title(), 'Vexaro');
  const page = await driver.execute(`return {
    csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
    scripts: [...document.querySelectorAll('script[type=module]')].map((s) => s.src),
    rootChildren: document.getElementById('root').childElementCount,
  };`);
  assert.match(page.csp, /default-src 'self'/);
  assert.equal(page.scripts.length, 1);
  assert.match(page.scripts[0], /^vexaro-app:\/\/localhost\/assets\/.+\.js$/);
  // The tab strip is drawn; on Linux the user agent names neither macOS nor Windows, so it
  // keeps the 8 px inset and draws no caption buttons of its own.
  await waitFor(async () => (await driver.execute("return !!document.querySelector('header.tab-strip')")) === true, 'the tab strip');
  assert.deepEqual(
    await driver.execute(`const strip = document.querySelector('header.tab-strip');
      return { inset: getComputedStyle(strip).paddingLeft, captionButtons: strip.querySelectorAll('.window-controls').length };`),
    { inset: '8px', captionButtons: 0 },
  );
});

test('commands answer from the page', async () => {
  const cases = [
    ['plugin:app|version', {}, { ok: '0.1.46' }],
    ['plugin:app|name', {}, { ok: 'Vexaro' }],
    ['distribution_channel', {}, { ok: 'direct' }],
    ['microsoft_store_update', {}, { ok: null }],
    ['open_microsoft_store', {}, { err: 'The Microsoft Store is only available on Windows.' }],
    ['preview_file', { path: '/tmp/a.glb' }, { err: 'Command preview_file not allowed by ACL' }],
    ['translation_model', { from: 'en', to: 'de', part: 'model' }, { err: 'Command translation_model not allowed by ACL' }],
    ['plugin:window|set_size', {}, { err: 'Command plugin:window|set_size not allowed by ACL' }],
    ['set_product_registry', { products: [] }, {
      err: 'invalid args `authOrigin` for command `set_product_registry`: command set_product_registry missing required key authOrigin',
    }],
    ['open_in_browser', { url: 'file:///etc/passwd' }, {
      err: 'Could not open file:///etc/passwd: the file scheme is not handed to the system opener',
    }],
  ];
  for (const [command, args, expected] of cases) {
    assert.deepEqual(await driver.invoke(command, args), expected, command);
  }
});

test('events reach a listening page', async () => {
  const got = await driver.executeAsync(`
    const ipc = window.__VEXARO_IPC__;
    return await new Promise(async (resolve) => {
      await ipc.listen('test://ping', (e) => resolve(e.payload));
      await ipc.invoke('plugin:event|emit', { event: 'test://ping', payload: { n: 1, s: 'é\\u2028' } });
    });`);
  assert.deepEqual(got, { ok: { n: 1, s: 'é\u2028' } });
});

test('a cross-origin frame cannot call commands', async () => {
  const report = await driver.executeAsync(`
    return await new Promise((resolve) => {
      window.addEventListener('message', (e) => { if (e.data && e.data.frameReport) resolve(e.data.frameReport); });
      const f = document.createElement('iframe');
      f.src = args[0];
      document.body.appendChild(f);
    });`, [`http://127.0.0.1:${framePort}/frame.html`]);
  assert.equal(report.ok.hasIpc, 'undefined');
  assert.equal(report.ok.parentIpc, 'blocked');
  if (report.ok.hasHandler) assert.match(report.ok.reply, /^e?Command refused|rejected/);
  assert.ok(!String(report.ok.reply).includes('0.1.46'));
});

test('the main webview stays on its own page', async () => {
  await driver.execute('location.href = "https://example.invalid/elsewhere"; return null;');
  await sleep(500);
  assert.equal(await driver.url(), 'vexaro-app://localhost/index.html');
  assert.deepEqual(await driver.invoke('plugin:app|version'), { ok: '0.1.46' });
});

test('the window is maximized after setup', async () => {
  await waitFor(async () => (await driver.invoke('plugin:window|is_maximized')).ok === true, 'a maximized window', 10000);
  const size = await driver.invoke('plugin:window|inner_size');
  assert.ok(size.ok.width >= 1500, JSON.stringify(size));
});
