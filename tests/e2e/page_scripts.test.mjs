// The document-start scripts of product tabs in the real program: which pages get the
// desktop flag and the translation API, and the context-menu, Backspace and new-window
// handling in every frame. The product pages report what they see to the loopback server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { mainWindowId, privateDirs, startDesktop, startDisplay, takeReport, waitFor, waitForPage, waitForShellRegistry } from './harness.mjs';

let display, desktop, driver, server, port, dirs;
const reports = new Map();

// Runs in the product page after load and posts what the injected scripts left.
const probe = `
addEventListener('load', async () => {
  const blocked = (target, event) => !target.dispatchEvent(event);
  const menu = () => new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
  const backspace = () => new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true, cancelable: true });
  const frame = document.querySelector('iframe').contentWindow;
  const report = {
    flag: window.__VEXARO_DESKTOP__ === true,
    translator: window.Translator ? await window.Translator.availability({ sourceLanguage: 'pt-BR', targetLanguage: 'de' }) : null,
    menuOnPage: blocked(document.body, menu()),
    menuInField: blocked(document.querySelector('input'), menu()),
    backspaceOnPage: blocked(document.body, backspace()),
    backspaceInField: blocked(document.querySelector('input'), backspace()),
    frameFlag: frame.__VEXARO_DESKTOP__ === true,
    menuInFrame: blocked(frame.document.body, new frame.MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
  };
  await fetch('/report' + location.pathname, { method: 'POST', body: JSON.stringify(report) });
});`;

function productPage(name) {
  return `<!doctype html><title>${name} - Vexaro</title><body><input><iframe src="/frame"></iframe><script>${probe}</script></body>`;
}

// A page that is one big link to a new window, relative to the page.
const linkPage = `<!doctype html><title>links - Vexaro</title><body style="margin:0">
  <a href="opened?from=link" target="_blank" style="position:fixed;inset:0;background:#08f">open</a></body>`;

async function report(name) {
  return waitFor(() => reports.get(name), `the report of ${name}`);
}

before(async () => {
  server = http.createServer((req, res) => {
    if (takeReport(req, res, reports)) return;
    res.writeHead(200, { 'content-type': 'text/html' });
    if (req.url === '/frame') res.end('<!doctype html><body>frame</body>');
    else if (req.url === '/links/') res.end(linkPage);
    else res.end(productPage(req.url.slice(1)));
  });
  // 127.0.0.2 is loopback too, but not one of the developer hosts.
  await new Promise((r) => server.listen(0, '0.0.0.0', r));
  port = server.address().port;
  display = await startDisplay({ windowManager: true });
  dirs = privateDirs();
  desktop = await startDesktop({ display: display.display, dirs });
  driver = desktop.driver;
  await waitForPage(driver);
  await waitForShellRegistry(desktop.log);
  const reg = await driver.invoke('set_product_registry', {
    products: [
      { productType: 'local', label: 'Local', origin: `http://localhost:${port}/local`, mode: 'tab' },
      { productType: 'links', label: 'Links', origin: `http://localhost:${port}/links/`, mode: 'tab' },
      { productType: 'other', label: 'Other', origin: `http://127.0.0.2:${port}/other`, mode: 'tab' },
    ],
    authOrigin: 'https://auth.vexaro.test',
  });
  assert.deepEqual(reg, { ok: null });
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('a developer host gets the flag and the translator; the page behaviour scripts run in every frame', async () => {
  assert.ok((await driver.invoke('open_product_tab', { productType: 'local' })).ok);
  assert.deepEqual(await report('local'), {
    flag: true,
    translator: 'downloadable',
    menuOnPage: true,
    menuInField: false,
    backspaceOnPage: true,
    backspaceInField: false,
    frameFlag: false,
    menuInFrame: true,
  });
});

test('a click on a link to a new window opens its address as a tab', async () => {
  const { ok: id } = await driver.invoke('open_product_tab', { productType: 'links' });
  const loaded = async () => (await driver.invoke('tab_state')).ok.tabs.find((t) => t.id === id && !t.loading && t.title === 'links');
  await waitFor(loaded, 'the links page');
  const env = { ...process.env, DISPLAY: display.display };
  const wid = mainWindowId(env.DISPLAY);
  execFileSync('xdotool', ['mousemove', '--window', wid, '600', '500', 'click', '1'], { env });
  const opened = async () =>
    (await driver.invoke('tab_state')).ok.tabs.find((t) => t.url === `http://localhost:${port}/links/opened?from=link`);
  await waitFor(opened, 'the link to open a tab');
});

test('a host outside the gate gets neither flag nor translator', async () => {
  assert.ok((await driver.invoke('open_product_tab', { productType: 'other' })).ok);
  const seen = await report('other');
  assert.equal(seen.flag, false);
  assert.equal(seen.translator, null);
  assert.equal(seen.menuOnPage, true);
});
