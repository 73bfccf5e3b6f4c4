// Where navigations go in the real program. The main page: a frame cannot take the top
// frame off the program's own page (about:blank included), scripted navigations in a frame
// hand nothing to the system browser, and a refused top-frame navigation sends no request.
// Product tabs: only the tab's own top frame signs out at the logout path, a link clicked
// with Ctrl or Shift goes to the system browser while the tab stays, and an element in full
// screen fills the window until Escape. Both: a frame's click hands nothing to the system
// browser, and one click hands over one URL however many the page asks for. Clicks and keys go through the X server; the
// system browser is a stub that records what it was given.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';

import {
  installStubBrowser,
  launchWithProducts,
  privateDirs,
  screenshotIfAsked,
  sleep,
  startDisplay,
  takeReport,
  waitFor,
} from './harness.mjs';

const PAGE = 'vexaro-app://localhost/index.html';
const LOGOUT = '/protocol/openid-connect/logout';

let display, desktop, driver, server, port, base, browserFile;
const reports = new Map();
// Every path the loopback server was asked for, with the asking user agent.
const requests = [];

const requested = (path) => requests.some((r) => r.path === path);
const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();
const windowId = () => xdotool('search', '--name', '^Vexaro$').split('\n')[0];
const tabs = async () => (await driver.invoke('tab_state')).ok.tabs;

// A real click at the window's centre, with `modifier` held when given.
function clickCentre(modifier) {
  const wid = windowId();
  xdotool('windowactivate', '--sync', wid);
  const geometry = xdotool('getwindowgeometry', wid);
  const [width, height] = /Geometry: (\d+)x(\d+)/.exec(geometry).slice(1).map(Number);
  const move = ['mousemove', '--window', wid, String(Math.round(width / 2)), String(Math.round(height / 2))];
  if (modifier) xdotool(...move, 'keydown', modifier, 'click', '1', 'keyup', modifier);
  else xdotool(...move, 'click', '1');
}

// Pages of the loopback server. Product pages report to /report/<name>.
const pages = {
  // Framed in the main page: the whole window is the frame, and a click sends the top
  // frame to about:blank.
  '/blanker': `<!doctype html><body style="margin:0;height:100vh;background:#f80"
      onload="fetch('/report/blanker-loaded', { method: 'POST', body: '1' })" onclick="
      fetch('/report/blanker-clicked', { method: 'POST', body: '1' }).finally(() => { top.location = 'about:blank'; });
    ">blank the launcher</body>`,
  // Framed in the main page: loads itself again and again, by a form's submit() and by a
  // script's click on a link in turn, and on every load clicks a link to a new window and
  // opens a window by script, none of it by the user.
  '/looper': `<!doctype html><body>
      <form id="f" action="/looper" method="get"><input name="by" value="form"></form>
      <a id="plain" href="/looper?by=link">plain</a><a id="blank" href="/scripted-blank" target="_blank">blank</a>
      <script>
        document.getElementById('blank').click();
        window.open('/scripted-open');
        setTimeout(() => {
          if (location.search === '?by=link') document.getElementById('f').submit();
          else document.getElementById('plain').click();
        }, 50);
      </script></body>`,
  // Framed in the main page: sends the top frame where its query says, on load.
  '/top-setter': `<!doctype html><script>top.location = new URLSearchParams(location.search).get('to');</script>`,
  // A product page with a hidden frame on a logout path.
  '/product/frame-logout': `<!doctype html><title>frame - Vexaro</title><body>
      <iframe style="display:none" src="/framed${LOGOUT}"></iframe></body>`,
  // A product page whose top frame goes to a logout path through a redirect.
  '/product/top-logout': `<!doctype html><title>top - Vexaro</title><body>
      <script>setTimeout(() => { location.href = '/bounce'; }, 100);</script></body>`,
  // A product page that is one big link to another site.
  '/product/links': `<!doctype html><title>links - Vexaro</title><body style="margin:0">
      <a href="http://127.0.0.1:__PORT__/external" style="position:fixed;inset:0;background:#08f">external</a></body>`,
  // Framed from another origin (127.0.0.1 in a page of localhost), covering its window:
  // a click asks for five new windows and follows a link to a new window.
  '/opener-frame': `<!doctype html><body style="margin:0;height:100vh;background:#c0c"
      onload="fetch('/report/opener-frame-loaded-' + location.search.slice(1), { method: 'POST', body: '1' })">
      <a id="blank" href="http://127.0.0.1:__PORT__/frame-link" target="_blank">link</a>
      <script>
        document.body.addEventListener('click', (event) => {
          if (event.target.id === 'blank') return;
          for (let i = 0; i < 5; i++) window.open('http://127.0.0.1:__PORT__/frame-open-' + i);
          document.getElementById('blank').click();
          fetch('/report/opener-frame-clicked-' + location.search.slice(1), { method: 'POST', body: '1' });
        });
      </script></body>`,
  // A product page that is one such frame.
  '/product/framed-opener': `<!doctype html><title>framed opener - Vexaro</title><body style="margin:0">
      <iframe src="http://127.0.0.1:__PORT__/opener-frame?tab" style="position:fixed;inset:0;width:100vw;height:100vh;border:0"></iframe></body>`,
  // A product page whose own click asks for five new windows.
  '/product/top-opener': `<!doctype html><title>top opener - Vexaro</title><body style="margin:0;height:100vh;background:#0cc">
      <script>
        fetch('/report/top-opener-loaded', { method: 'POST', body: '1' });
        document.body.addEventListener('click', () => {
          for (let i = 0; i < 5; i++) window.open('http://127.0.0.1:__PORT__/top-open-' + i);
          fetch('/report/top-opener-clicked', { method: 'POST', body: '1' });
        });
      </script></body>`,
  // A product page that puts itself in full screen on a click and reports its size.
  '/product/fullscreen': `<!doctype html><title>fullscreen - Vexaro</title>
      <body style="margin:0;height:100vh;background:#0a4">
      <script>
        const report = (name) => fetch('/report/' + name, { method: 'POST', body: JSON.stringify({
          width: innerWidth, height: innerHeight, enabled: document.fullscreenEnabled === true,
          full: document.fullscreenElement !== null,
        }) });
        report('fullscreen-loaded');
        document.body.addEventListener('click', () => document.documentElement.requestFullscreen());
        addEventListener('resize', () => report('fullscreen-size'));
        document.addEventListener('fullscreenchange', () => setTimeout(() => report('fullscreen-size'), 300));
      </script></body>`,
};

before(async () => {
  server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    requests.push({ path, agent: req.headers['user-agent'] ?? '' });
    if (takeReport(req, res, reports)) return;
    if (path === '/bounce') {
      res.writeHead(302, { location: `/bounced${LOGOUT}` });
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end((pages[path] ?? `<!doctype html><title>${path}</title><body>${path}</body>`).replaceAll('__PORT__', port));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  // localhost passes the developer-host gate of the test build; 127.0.0.1 is the same
  // server seen from another origin.
  base = `http://localhost:${port}`;

  display = await startDisplay({ windowManager: true });
  const dirs = privateDirs();
  browserFile = installStubBrowser(dirs);
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: [
      { productType: 'frame', label: 'Frame', origin: `${base}/product/frame-logout`, mode: 'tab' },
      { productType: 'top', label: 'Top', origin: `${base}/product/top-logout`, mode: 'tab' },
      { productType: 'direct', label: 'Direct', origin: `${base}/direct${LOGOUT}`, mode: 'tab' },
      { productType: 'links', label: 'Links', origin: `${base}/product/links`, mode: 'tab' },
      { productType: 'fullscreen', label: 'Fullscreen', origin: `${base}/product/fullscreen`, mode: 'tab' },
      { productType: 'framedopener', label: 'Framed opener', origin: `${base}/product/framed-opener`, mode: 'tab' },
      { productType: 'topopener', label: 'Top opener', origin: `${base}/product/top-opener`, mode: 'tab' },
    ],
    authOrigin: 'https://auth.vexaro.test',
  });
  driver = desktop.driver;
  // The main page counts the sign-in changes the program announces.
  await driver.executeAsync(`window.__authChanges = 0;
    await window.__VEXARO_IPC__.listen('vexaro://auth-changed', () => { window.__authChanges += 1; });`);
});

after(async () => {
  screenshotIfAsked(display);
  await desktop?.stop();
  await display?.stop();
  server?.close();
});

// Adds a frame of the loopback server to the main page, covering the window.
async function frameInMainPage(path) {
  await driver.execute(`const f = document.createElement('iframe');
    f.id = 'attacker';
    f.src = arguments[0];
    f.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647';
    document.body.appendChild(f);`, [`http://127.0.0.1:${port}${path}`]);
}

async function removeFrame() {
  await driver.execute("document.getElementById('attacker')?.remove();");
}

// The main page is still the one it was: same document, commands answer.
async function assertMainPageIntact(what) {
  assert.equal(await driver.url(), PAGE, what);
  assert.equal(await driver.execute('return window.__marker;'), 'still here', what);
  assert.deepEqual(await driver.invoke('plugin:app|name'), { ok: 'Vexaro' }, what);
}

test("a frame's top.location = 'about:blank' on a click leaves the main page where it is", async () => {
  await driver.execute("window.__marker = 'still here';");
  await frameInMainPage('/blanker');
  await waitFor(() => reports.get('blanker-loaded'), 'the frame to load');
  // The window may still be settling under the window manager: click until the frame has
  // seen a click.
  await waitFor(async () => {
    clickCentre();
    await sleep(500);
    return reports.get('blanker-clicked');
  }, 'the click to reach the frame');
  await sleep(1000);
  await assertMainPageIntact('after the frame sent the top frame to about:blank');
  await removeFrame();
});

test('scripted navigations in a frame hand nothing to the system browser', async () => {
  await frameInMainPage('/looper');
  // The loop goes on in the frame: each submission loads the page again, which submits again.
  await waitFor(() => requests.filter((r) => r.path === '/looper').length >= 6, 'the frame to load itself a few times');
  await sleep(1000);
  await removeFrame();
  assert.equal(browserFile('opened'), '', 'nothing was handed to the system browser');
  // The frame's own loads stayed in the frame (it asked the server itself); the new
  // windows went nowhere.
  assert.ok(!requested('/scripted-blank') && !requested('/scripted-open'), JSON.stringify(requests.map((r) => r.path)));
  await assertMainPageIntact('after the loop');
});

test('a refused top-frame navigation of the main page sends no request', async () => {
  const cases = [
    ['location.href', 'location.href = arguments[0];'],
    ['location.replace', 'location.replace(arguments[0]);'],
    ['meta refresh', `const m = document.createElement('meta');
       m.httpEquiv = 'refresh'; m.content = '0;url=' + arguments[0]; document.head.appendChild(m);`],
    ['a frame setting top.location', `const f = document.createElement('iframe');
       f.id = 'attacker';
       f.src = 'http://127.0.0.1:${port}/top-setter?to=' + encodeURIComponent(arguments[0]);
       document.body.appendChild(f);`],
  ];
  for (const [name, script] of cases) {
    const path = `/refused-${name.replace(/[^a-z]+/g, '-')}`;
    await driver.execute(script, [`http://127.0.0.1:${port}${path}`]);
    if (name.includes('frame')) await waitFor(() => requested('/top-setter'), 'the frame to load');
    await sleep(1500);
    assert.ok(!requested(path), `${name}: the server was asked for ${path}`);
    await removeFrame();
    await assertMainPageIntact(name);
  }
});

test('a hidden frame on the logout path leaves the user signed in; the tab itself going there signs out', async () => {
  const changes = () => driver.execute('return window.__authChanges;');
  const before = await changes();

  const opened = [];
  const open = async (productType) => {
    const { ok: id } = await driver.invoke('open_product_tab', { productType });
    assert.ok(id, productType);
    opened.push(id);
  };
  await open('frame');
  await waitFor(() => requested(`/framed${LOGOUT}`), 'the hidden frame to load the logout path');
  await sleep(1500);
  assert.equal(await changes(), before, 'a frame on the logout path ended the session');

  // The tab's own top frame, through a redirect, and straight away.
  await open('top');
  await waitFor(() => requested(`/bounced${LOGOUT}`), 'the tab to be sent to the logout path');
  await waitFor(async () => (await changes()) === before + 1, 'the sign-out after the redirect');
  await open('direct');
  await waitFor(async () => (await changes()) === before + 2, 'the sign-out of a tab opened at the logout path');
  // The tabs stay open.
  assert.deepEqual((await tabs()).map((t) => t.id), opened);
  for (const id of opened) assert.deepEqual(await driver.invoke('close_tab', { id }), { ok: null });
});

test('Ctrl-click and Shift-click on a link in a tab go to the system browser and the tab stays', async () => {
  const { ok: id } = await driver.invoke('open_product_tab', { productType: 'links' });
  const tab = async () => (await tabs()).find((t) => t.id === id);
  await waitFor(async () => (await tab())?.title === 'links' && !(await tab()).loading, 'the links page');
  await sleep(500);
  const external = `http://127.0.0.1:${port}/external`;
  let handed = 0;
  for (const modifier of ['ctrl', 'shift']) {
    clickCentre(modifier);
    handed += 1;
    await waitFor(() => browserFile('opened').split('\n').filter((l) => l === external).length === handed,
      `the ${modifier}-click to reach the system browser`);
    await sleep(500);
    const now = await tab();
    assert.equal(now.url, `${base}/product/links`, `${modifier}-click navigated the tab`);
    assert.equal(now.title, 'links');
  }
  // Only the stub browser fetched the link; the tab never did.
  assert.ok(requests.filter((r) => r.path === '/external').every((r) => r.agent.startsWith('curl/')));
  assert.deepEqual(await driver.invoke('close_tab', { id }), { ok: null });
});

test('a frame hands nothing to the system browser, and one click hands over one URL, in the main page and in tabs', async () => {
  const handed = (prefix) => browserFile('opened').split('\n').filter((l) => l.startsWith(`http://127.0.0.1:${port}/${prefix}`));
  // Clicks until the page in front has seen one (the window may still be settling).
  const clickUntil = (report) => waitFor(async () => {
    clickCentre();
    return waitFor(() => reports.get(report), report, 1500).catch(() => null);
  }, report);

  // A frame of the main page.
  await frameInMainPage('/opener-frame?main');
  await waitFor(() => reports.get('opener-frame-loaded-main'), 'the frame in the main page');
  await clickUntil('opener-frame-clicked-main');
  await removeFrame();

  // The main page's own click asking for five windows: one goes out.
  await driver.execute(`const base = arguments[0];
    const d = document.createElement('div');
    d.id = 'attacker';
    d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fc0';
    d.addEventListener('click', () => {
      for (let i = 0; i < 5; i++) window.open(base + i);
      window.__mainClicked = true;
    });
    document.body.appendChild(d);`, [`http://127.0.0.1:${port}/main-open-`]);
  await waitFor(async () => {
    clickCentre();
    return waitFor(async () => (await driver.execute('return window.__mainClicked === true;')) || null, 'the click', 1500).catch(() => null);
  }, 'the main page to see the click');
  await waitFor(() => handed('main-open-').length > 0, 'the main page\'s URL at the system browser');
  await removeFrame();

  // A frame filling a tab, then a tab's own page.
  const framed = (await driver.invoke('open_product_tab', { productType: 'framedopener' })).ok;
  await waitFor(() => reports.get('opener-frame-loaded-tab'), 'the frame in the tab');
  await clickUntil('opener-frame-clicked-tab');
  const top = (await driver.invoke('open_product_tab', { productType: 'topopener' })).ok;
  await waitFor(() => reports.get('top-opener-loaded'), 'the opener tab');
  await clickUntil('top-opener-clicked');
  await waitFor(() => handed('top-open-').length > 0, 'the tab\'s URL at the system browser');

  // Hand-overs go out in the order of the clicks: the frames' would be there by now.
  assert.deepEqual(handed('main-open-'), [`http://127.0.0.1:${port}/main-open-0`]);
  assert.deepEqual(handed('top-open-'), [`http://127.0.0.1:${port}/top-open-0`]);
  assert.deepEqual([...handed('frame-open-'), ...handed('frame-link')], [], 'URLs a frame handed over');
  for (const id of [framed, top]) assert.deepEqual(await driver.invoke('close_tab', { id }), { ok: null });
});

test('an element in full screen in a tab fills the window; Escape brings back the strip and the tab bounds', async () => {
  const { ok: id } = await driver.invoke('open_product_tab', { productType: 'fullscreen' });
  const loaded = await waitFor(() => reports.get('fullscreen-loaded'), 'the fullscreen page');
  assert.equal(loaded.enabled, true, 'element full screen is enabled in tabs');
  const mainSize = () => driver.execute('return { width: innerWidth, height: innerHeight };');
  const normal = await mainSize();
  // Below the 44-px strip, as wide as the window.
  assert.deepEqual({ width: loaded.width, height: loaded.height }, { width: normal.width, height: normal.height - 44 });

  reports.delete('fullscreen-size');
  clickCentre();
  const full = await waitFor(async () => {
    const size = reports.get('fullscreen-size');
    const main = await mainSize();
    return size && size.full && size.width === main.width && size.height === main.height && main.height > normal.height
      ? { size, main }
      : null;
  }, 'the tab to fill the window');
  assert.equal((await driver.invoke('plugin:window|is_fullscreen')).ok, true, JSON.stringify(full));

  xdotool('key', 'Escape');
  let seen;
  const back = await waitFor(async () => {
    const size = reports.get('fullscreen-size');
    const main = await mainSize();
    seen = { size, main };
    return size && !size.full && size.width === main.width && size.height === main.height - 44 ? { size, main } : null;
  }, 'the strip and the tab bounds to come back').catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  assert.deepEqual(back.main, normal);
  assert.equal((await driver.invoke('plugin:window|is_fullscreen')).ok, false);
  assert.deepEqual(await driver.invoke('close_tab', { id }), { ok: null });
});
