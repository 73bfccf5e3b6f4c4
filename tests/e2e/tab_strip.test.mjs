// Tab widths in the strip of the real window, in WebKit: with room every tab is 220 px
// wide; with less, the tabs shrink evenly down to 110 px; below that the list scrolls.
// Measured in the main page at the widest window and at the narrowest the window allows.
// However many tabs, the active one and New tab stay in sight.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { clickInPage, launchWithProducts, mainWindowId, privateDirs, sleep, startDisplay, waitFor } from './harness.mjs';

let display, desktop, driver, server, env, wid;

// The strip's fixed parts: an 8 px inset, Home (34 px), the list's 4 px margin, the New
// tab button (28 px) and a filler of at least 40 px; 2 px between the list's items.
const expectedWidth = (pageWidth, count) => Math.min(220, Math.max(110, (pageWidth - 8 - 34 - 4 - 28 - 40 - 2 * count) / count));

const measure = () =>
  driver.execute(`
    const list = document.querySelector('.tab-list');
    const fillerElement = document.querySelector('.strip-filler');
    // The strip is drawn once the page has its first tab state.
    if (!list || !fillerElement) return { pageWidth: window.innerWidth, widths: [], scrolls: false, filler: null };
    const filler = fillerElement.getBoundingClientRect();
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
  wid = mainWindowId(env.DISPLAY);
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

// Where the active tab and New tab are in the strip, and what a click at New tab's centre hits.
const sight = () =>
  driver.execute(`
    const list = document.querySelector('.tab-list');
    const plus = document.querySelector('.strip-new-tab');
    if (!list || !plus) return null;
    const span = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right }; };
    const active = document.querySelector('.tab.active');
    const p = plus.getBoundingClientRect();
    const hit = document.elementFromPoint(p.left + p.width / 2, p.top + p.height / 2);
    return {
      pageWidth: innerWidth,
      list: span(list),
      plus: span(plus),
      plusHit: !!(hit && hit.closest('.strip-new-tab')),
      active: active && { id: Number(active.dataset.tabId), ...span(active) },
      scrolls: list.scrollWidth > list.clientWidth,
    };`);

// The active tab `id` shows whole between the list's left end and New tab, and New tab
// shows whole inside the list, where a click reaches it.
const inSight = (m, id) =>
  !!m && !!m.active && m.active.id === id &&
  m.active.left >= m.list.left - 0.5 && m.active.right <= m.plus.left + 0.5 &&
  m.plus.left >= m.list.left - 0.5 && m.plus.right <= m.list.right + 0.5 && m.plus.right <= m.pageWidth && m.plusHit;

const tabIds = async () => (await driver.invoke('tab_state')).ok.tabs.map((t) => t.id);

async function expectInSight(id, what) {
  let last = null;
  await waitFor(async () => inSight((last = await sight()), id), what, 10000).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

async function setWidth(width) {
  if (width === 1600) return setMaximised(true);
  await setMaximised(false);
  await resizeWindow(width, 700);
}

test('the active tab and New tab stay in sight: opened, activated, neighbour closed, window resized', async () => {
  for (const id of await tabIds()) await driver.invoke('close_tab', { id });
  await waitFor(async () => (await tabIds()).length === 0, 'no tabs');
  const seen = [];
  for (const count of [1, 5, 12, 20]) {
    await openTabs(count);
    const ids = await tabIds();
    const newest = Math.max(...ids);
    for (const width of [1600, 1024]) {
      // The newest tab is active from its opening; the window was resized since.
      await setWidth(width);
      await driver.invoke('activate_tab', { id: newest });
      const m = await expectInSight(newest, `the newest of ${count} tabs at ${width} px`);
      seen.push({ count, width, pageWidth: m.pageWidth, scrolls: m.scrolls });
      await driver.invoke('activate_tab', { id: ids[0] });
      await expectInSight(ids[0], `the first of ${count} tabs at ${width} px`);
      await driver.invoke('activate_tab', { id: newest });
      await expectInSight(newest, `the newest of ${count} tabs again at ${width} px`);
    }
  }
  console.log(JSON.stringify(seen));
  assert.ok(seen.some((s) => s.scrolls) && seen.some((s) => !s.scrolls), JSON.stringify(seen));
  assert.ok(seen.some((s) => s.pageWidth <= 1100) && seen.some((s) => s.pageWidth >= 1500), JSON.stringify(seen));

  // At 1024 px with 20 tabs, scrolled to the end: the tab just left of what shows, made
  // active, sits at the list's left end; closing its left neighbour would slide it out of
  // sight, closing its right neighbour (a real middle click) pulls the list back.
  let ids = await tabIds();
  const last = ids[ids.length - 1];
  await driver.invoke('activate_tab', { id: last });
  await expectInSight(last, 'the last tab');
  const hidden = await driver.execute(`
    const list = document.querySelector('.tab-list').getBoundingClientRect();
    const before = [...document.querySelectorAll('.tab')].filter((t) => t.getBoundingClientRect().left < list.left - 1);
    return before.length ? Number(before[before.length - 1].dataset.tabId) : null;`);
  assert.ok(hidden, 'a tab left of what shows');
  await driver.invoke('activate_tab', { id: hidden });
  const atLeft = await expectInSight(hidden, 'the tab left of what showed');
  assert.ok(Math.abs(atLeft.active.left - atLeft.list.left) < 1, JSON.stringify(atLeft));
  await driver.invoke('close_tab', { id: ids[ids.indexOf(hidden) - 1] });
  await expectInSight(hidden, 'the active tab after its left neighbour closed');
  ids = await tabIds();
  const right = ids[ids.indexOf(hidden) + 1];
  await clickInPage(driver, display.display, `.tab[data-tab-id="${right}"]`, { button: 2, scroll: false });
  await waitFor(async () => !(await tabIds()).includes(right), 'the middle click to close the right neighbour');
  await expectInSight(hidden, 'the active tab after its right neighbour closed');
});
