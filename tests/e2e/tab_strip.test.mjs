// Tab widths in the strip of the real window, in WebKit: with room every tab is 220 px
// wide; with less, the tabs shrink evenly down to 110 px; below that the list scrolls.
// Measured in the main page at the widest window and at the narrowest the window allows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { launchWithProducts, privateDirs, sleep, startDisplay, waitFor } from './harness.mjs';

let display, desktop, driver, server, env, wid;

// The strip's fixed parts: an 8 px inset, Home (34 px), the list's 4 px margin, the New
// tab button (28 px) and a filler of at least 40 px; 2 px between the list's items.
const expectedWidth = (pageWidth, count) => Math.min(220, Math.max(110, (pageWidth - 8 - 34 - 4 - 28 - 40 - 2 * count) / count));

const measure = () =>
  driver.execute(`
    const list = document.querySelector('.tab-list');
    // The strip shows its tabs once the program announced the first one.
    if (!list) return { pageWidth: window.innerWidth, widths: [] };
    const filler = document.querySelector('.strip-filler').getBoundingClientRect();
    return {
      pageWidth: window.innerWidth,
      widths: [...document.querySelectorAll('.tab')].map((e) => e.getBoundingClientRect().width),
      scrolls: list.scrollWidth > list.clientWidth,
      filler: { width: filler.width, right: filler.right },
    };`);

async function resizeWindow(width, height) {
  const before = await driver.execute('return window.innerWidth;');
  execFileSync('xdotool', ['windowsize', '--sync', wid, String(width), String(height)], { env });
  await waitFor(async () => (await driver.execute('return window.innerWidth;')) !== before, 'the page to follow the window', 5000).catch(() => null);
  await sleep(300);
}

async function setMaximised(maximised) {
  if ((await driver.invoke('plugin:window|is_maximized')).ok !== maximised) await driver.invoke('plugin:window|toggle_maximize');
  await waitFor(async () => (await driver.invoke('plugin:window|is_maximized')).ok === maximised, 'the window state');
  await sleep(300);
}

// Opens tabs until `count` are open, all at once.
async function openTabs(count) {
  const open = (await driver.invoke('tab_state')).ok.tabs.length;
  const opened = await driver.executeAsync(
    'return await Promise.all(Array.from({ length: args[0] }, () => window.__VEXARO_IPC__.invoke("open_product_tab", { productType: "strip" })));',
    [count - open],
  );
  assert.ok(opened.ok && opened.ok.every((id) => id > 0), JSON.stringify(opened));
  await waitFor(async () => (await measure()).widths.length === count, `${count} tabs in the strip`);
}

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>A product page whose title is long enough to be cut - Vexaro</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  desktop = await launchWithProducts({
    display: display.display,
    dirs: privateDirs(),
    products: [{ productType: 'strip', label: 'Strip', origin: `http://127.0.0.1:${server.address().port}/p`, mode: 'tab' }],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
  wid = execFileSync('xdotool', ['search', '--name', '^Vexaro$'], { env }).toString().trim().split('\n')[0];
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('tabs take 220 px with room, shrink evenly to 110 px, then the list scrolls', async () => {
  const seen = [];
  for (const count of [1, 3, 12, 20]) {
    await openTabs(count);
    for (const wide of [true, false]) {
      if (wide) {
        await setMaximised(true);
      } else {
        await setMaximised(false);
        // Narrower than the window may be: it stops at its minimum width.
        await resizeWindow(800, 700);
      }
      const m = await measure();
      const expected = expectedWidth(m.pageWidth, count);
      seen.push({ count, pageWidth: m.pageWidth, expected, widths: [...new Set(m.widths.map((w) => Math.round(w * 100) / 100))], scrolls: m.scrolls });
      const where = `${count} tabs at ${m.pageWidth} px: ${JSON.stringify(m)}`;
      assert.equal(m.widths.length, count, where);
      for (const w of m.widths) assert.ok(Math.abs(w - expected) < 0.5, `${where}; expected ${expected}`);
      assert.equal(m.scrolls, expected === 110 && (m.pageWidth - 114 - 2 * count) / count < 110, where);
      assert.ok(m.filler.width >= 40, where);
      assert.equal(Math.round(m.filler.right), m.pageWidth, where);
    }
  }
  console.log(JSON.stringify(seen));
  // The table went through every regime: full width, shrunk between the bounds, scrolling.
  const wideTwelve = seen.find((s) => s.count === 12 && s.pageWidth >= 1500);
  assert.ok(wideTwelve && wideTwelve.expected > 110 && wideTwelve.expected < 220, JSON.stringify(seen));
  assert.ok(seen.some((s) => s.scrolls) && seen.some((s) => s.expected === 220), JSON.stringify(seen));
});
