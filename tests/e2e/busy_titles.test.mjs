// A product page that retitles itself as fast as it can: the main loop stays free to
// answer the main page while it does, and once the program has exited, open-tabs.json
// holds the last title the page set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchWithProducts, privateDirs, startDisplay, takeReport, waitFor } from './harness.mjs';

let display, desktop, driver, server, dirs;
let stop = false;
const reports = new Map();

// Retitles itself in bursts, yielding only to let the page run its timers, until the
// test says stop; then sets one last title and reports it.
const busyPage = `<!doctype html><meta charset="utf-8"><title>start</title><script>
let n = 0, stopping = false;
function burst() {
  if (stopping) return;
  for (let i = 0; i < 100; i++) document.title = 'Title ' + (++n);
  setTimeout(burst, 0);
}
async function poll() {
  const answer = await (await fetch('/should-stop')).text();
  if (answer !== 'yes') return setTimeout(poll, 100);
  stopping = true;
  document.title = 'Final ' + n + ' - Vexaro';
  await fetch('/report/final', { method: 'POST', body: JSON.stringify({ title: 'Final ' + n, n }) });
}
burst();
poll();
</script>`;

before(async () => {
  server = http.createServer((req, res) => {
    if (takeReport(req, res, reports)) return;
    if (req.url === '/should-stop') return res.end(stop ? 'yes' : 'no');
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(busyPage);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay();
  dirs = privateDirs();
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [{ productType: 'busy', label: 'Busy', origin: `http://localhost:${server.address().port}/busy`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('a page retitling itself in a tight loop leaves the main page answered and its last title saved', async () => {
  // As the page does once signed in: the saved tabs (none) are read, and from then on the
  // file follows the tabs.
  assert.deepEqual(await driver.invoke('restore_tabs'), { ok: null });
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'busy' }), { ok: 1 });
  const title = async () => (await driver.invoke('tab_state')).ok.tabs[0].title;
  await waitFor(async () => (await title()).startsWith('Title '), 'the page to start retitling itself');

  // The page is still retitling itself: commands that run on the main thread answer.
  for (let i = 0; i < 5; i++) {
    assert.deepEqual(await driver.invoke('distribution_channel'), { ok: 'direct' });
    assert.ok((await title()).startsWith('Title '), 'the page is still busy');
  }

  stop = true;
  await waitFor(() => reports.has('final'), 'the page to set its last title', 60000);
  const last = reports.get('final').title;
  await waitFor(async () => (await title()) === last, 'the strip to show the last title', 60000);

  assert.ok(await desktop.terminate(), 'the program exits');
  const saved = JSON.parse(fs.readFileSync(path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'open-tabs.json'), 'utf8'));
  assert.deepEqual(saved.map((t) => t.title), [last]);
});
