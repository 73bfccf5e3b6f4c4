// The strip's commands from real input in the real window: the tab menu on a right click
// (show_tab_menu), the New tab menu (show_new_tab_menu) and moving a tab by dragging it
// (reorder_tabs), each reaching the program and changing what the person sees.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { clickInPage, launchWithProducts, movePointer, privateDirs, screenPointInPage, startDisplay, waitFor } from './harness.mjs';

let display, desktop, driver, server, env;

const state = async () => (await driver.invoke('tab_state')).ok;
const order = async () => (await state()).tabs.map((t) => t.id);
const stripOrder = () => driver.execute("return [...document.querySelectorAll('.tab')].map((e) => Number(e.dataset.tabId));");
const xdotool = (...args) => execFileSync('xdotool', args, { env }).toString().trim();

// The popup menus on screen (override-redirect windows of the menu type; not tooltips),
// with their geometry.
function popups() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { env }).toString();
  const out = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', id], { env }).toString();
    } catch {
      continue; // gone meanwhile
    }
    if (!/Map State: IsViewable/.test(info) || !/Override Redirect State: yes/.test(info)) continue;
    let type = '';
    try {
      type = execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env }).toString();
    } catch {
      continue;
    }
    if (!/_NET_WM_WINDOW_TYPE_(POPUP_|DROPDOWN_)?MENU/.test(type)) continue;
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    out.push({ id, x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') });
  }
  return out;
}

// The popup menu that `open` brings up, once it is on screen at its final place and size
// (the toolkit may map it before it is laid out): two readings in a row agree.
async function menuOpenedBy(open) {
  const before = new Set(popups().map((p) => p.id));
  await open();
  let menu = null;
  await waitFor(() => {
    const seen = popups().find((p) => !before.has(p.id)) ?? null;
    const settled = seen !== null && JSON.stringify(seen) === JSON.stringify(menu);
    menu = seen;
    return settled;
  }, 'the menu on screen');
  return menu;
}

// Clicks entry `index` (0-based) of a menu of `count` entries of equal height.
async function chooseEntry(menu, index, count) {
  const point = { x: menu.x + Math.round(menu.width / 2), y: menu.y + Math.round((menu.height * (index + 0.5)) / count) };
  movePointer(display.display, point);
  xdotool('click', '1');
  await waitFor(() => !popups().some((p) => p.id === menu.id), 'the menu to close');
}

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>${req.url.slice(1)}</title><p>${req.url}</p>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  display = await startDisplay({ windowManager: true });
  env = { ...process.env, DISPLAY: display.display };
  desktop = await launchWithProducts({
    display: display.display,
    dirs: privateDirs(),
    products: [
      // Two origins: a tab's product is found by its page's origin.
      { productType: 'one', label: 'One', origin: `http://localhost:${port}/one`, mode: 'tab' },
      { productType: 'two', label: 'Two', origin: `http://127.0.0.1:${port}/two`, mode: 'tab' },
    ],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

test('the New tab button opens the product menu; choosing a product opens its tab', async () => {
  // The strip is enabled once a tab exists.
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'one' }), { ok: 1 });
  await waitFor(async () => (await stripOrder()).length === 1, 'the tab in the strip');
  const button = await screenPointInPage(driver, display.display, '.strip-new-tab');
  const menu = await menuOpenedBy(() => clickInPage(driver, display.display, '.strip-new-tab'));
  // The menu opens where the button was clicked.
  assert.ok(Math.abs(menu.x - button.x) <= 12 && Math.abs(menu.y - button.y) <= 12, JSON.stringify({ menu, button }));
  await chooseEntry(menu, 1, 2);
  await waitFor(async () => (await state()).tabs.length === 2, 'the new tab');
  const s = await state();
  assert.deepEqual(s.tabs.map((t) => [t.id, t.productType]), [[1, 'one'], [2, 'two']]);
  assert.equal(s.activeId, 2);
  await waitFor(async () => (await stripOrder()).length === 2, 'both tabs in the strip');
});

test('dragging a tab onto another puts it before that one', async () => {
  assert.deepEqual(await driver.invoke('open_product_tab', { productType: 'one' }), { ok: 3 });
  await waitFor(async () => (await stripOrder()).length === 3, 'three tabs in the strip');
  assert.deepEqual(await order(), [1, 2, 3]);
  const from = await screenPointInPage(driver, display.display, '[data-tab-id="1"] .tab-main');
  const to = await screenPointInPage(driver, display.display, '[data-tab-id="3"] .tab-main');
  movePointer(display.display, from);
  xdotool('mousedown', '1');
  try {
    // A drag starts once the pointer has moved a few pixels with the button held; the page
    // marks the tab under it as the drop target.
    const steps = 12;
    for (let i = 1; i <= steps; i++) {
      movePointer(display.display, { x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: from.y + (i % 2) });
    }
    let nudge = 0;
    await waitFor(async () => {
      const marked = await driver.execute(`return !!document.querySelector('[data-tab-id="3"].drop-target');`);
      // Motion keeps the drag going while the toolkit catches up.
      if (!marked) movePointer(display.display, { x: to.x + (nudge++ % 2), y: to.y });
      return marked;
    }, 'the third tab marked as the drop target');
  } finally {
    xdotool('mouseup', '1');
  }
  await waitFor(async () => JSON.stringify(await order()) === '[2,1,3]', 'the program to move the tab');
  await waitFor(async () => JSON.stringify(await stripOrder()) === '[2,1,3]', 'the strip to show the new order');
});

test('a right click on a tab opens its menu; Close Other Tabs keeps only that tab', async () => {
  assert.equal((await state()).tabs.length, 3);
  const tab = await screenPointInPage(driver, display.display, '[data-tab-id="2"]');
  const menu = await menuOpenedBy(() => clickInPage(driver, display.display, '[data-tab-id="2"]', { button: 3 }));
  assert.ok(Math.abs(menu.x - tab.x) <= 12 && Math.abs(menu.y - tab.y) <= 12, JSON.stringify({ menu, tab }));
  // Close Tab, Close Other Tabs, Reload, Open in Browser.
  await chooseEntry(menu, 1, 4);
  await waitFor(async () => JSON.stringify(await order()) === '[2]', 'the other tabs to close');
  await waitFor(async () => JSON.stringify(await stripOrder()) === '[2]', 'the strip to show the one tab');
});
