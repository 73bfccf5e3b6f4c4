// The signed-in page in the real program: sign in through the system browser against the
// loopback authority, the frame around Home (sidebar, header, version, account menu), its
// routes, cookie consent and the issue report, the theme from the account menu, the tabs
// reloaded for another workspace, then sign-out from the account menu: with
// an unsaved tab the program asks first, Cancel keeps the session, Discard signs out.
// Clicks go through the X server. Runs with gnome-keyring on the test's own session bus.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  AUTH_PORT,
  clickInPage,
  launchWithProducts,
  sleep,
  startSignInWorld,
  waitFor,
} from './harness.mjs';

const SIGN_IN_ORIGIN = `http://127.0.0.1:${AUTH_PORT}`;
const SIGNED_IN = { signedIn: true, email: 'ada@example.test', name: 'Ada Lovelace' };
const SIGNED_OUT = { signedIn: false, email: null, name: null };
const SHOT = process.env.VEXARO_E2E_SCREENSHOT ?? path.join(process.cwd(), 'screenshot-signed_in_page.png');

let world, authority, display, desktop, driver, dirs, origin, browserFile;

// A product page whose title marks unsaved work, and one with nothing unsaved.
const draftPage = '<!doctype html><meta charset="utf-8"><title>\u25CF Draft - Vexaro</title><body>draft</body>';
const viewerPage = '<!doctype html><meta charset="utf-8"><title>Viewer - Vexaro</title><body>viewer</body>';
let viewerLoads = 0;

const authStatus = async () => (await driver.invoke('auth_status')).ok;
const tabs = async () => (await driver.invoke('tab_state')).ok.tabs;
const pageText = () => driver.execute('return document.body.innerText;');
const present = (selector) => driver.execute('return !!document.querySelector(arguments[0]);', [selector]);
const click = (selector) => clickInPage(driver, display.display, selector);
const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();

// The element whose text is exactly `text`, as a selector the real click can use.
async function markByText(tag, text) {
  const found = await driver.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!el) return false;
     document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
     el.setAttribute('data-e2e-target', '');
     return true;`,
    [tag, text],
  );
  return found ? '[data-e2e-target]' : null;
}

async function clickText(tag, text) {
  const selector = await waitFor(() => markByText(tag, text), `${tag} "${text}"`);
  await click(selector);
}

async function unsavedChangesDialog() {
  return waitFor(() => {
    try {
      return xdotool('search', '--name', '^Unsaved changes$').split('\n')[0];
    } catch {
      return null;
    }
  }, 'the unsaved-changes dialog');
}

// The test's products, in place of the page's own.
const products = () => [
  { productType: 'editor', label: 'Editor', origin: `${origin}/editor`, mode: 'tab' },
  // Another origin: a tab's product is found by its page's origin.
  { productType: 'viewer', label: 'Viewer', origin: `${origin.replace('localhost', '127.0.0.1')}/viewer`, mode: 'tab' },
];

async function signOutFromMenu() {
  await click('button[aria-label="Account menu"]');
  await clickText('[role="menuitem"]', 'Sign Out');
}

before(async () => {
  world = await startSignInWorld({
    windowManager: true,
    pages: (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      if (req.url === '/viewer') {
        viewerLoads += 1;
        res.end(viewerPage);
      } else {
        res.end(draftPage);
      }
    },
  });
  ({ authority, display, dirs, origin, browserFile } = world);
  desktop = await launchWithProducts({
    display: display.display,
    dirs,
    products: products(),
    authOrigin: SIGN_IN_ORIGIN,
  });
  driver = desktop.driver;
});

after(async () => {
  await desktop?.stop();
  if (world) {
    const { code, stderr } = await world.stop();
    assert.equal(code, 0, stderr);
  }
});

test('signs in with a click on "Continue in browser" and shows the signed-in frame', async () => {
  assert.deepEqual(await authStatus(), SIGNED_OUT);
  await waitFor(() => present('.sign-in-card button'), 'the sign-in button');
  await clickText('button', 'Continue in browser');
  await waitFor(() => browserFile('opened'), 'the click to open the system browser');
  try {
    await waitFor(async () => (await authStatus()).signedIn, 'the program to be signed in', 30000);
  } catch (error) {
    throw new Error(`${error.message}; the browser landed at ${browserFile('landed')} ${browserFile('errors')}`);
  }
  assert.deepEqual(await authStatus(), SIGNED_IN);
  assert.match(browserFile('landed'), /^http:\/\/127\.0\.0\.1:4782[345]\/callback\?/);
  await waitFor(async () => (await pageText()).includes('Welcome back, Ada'), 'the launcher greeting the user');
  await waitFor(async () => (await pageText()).includes('Version 0.1.46'), 'the version below the sidebar');

  // The frame as WebKit lays it out: the strip, the 71-px header, the 240-px sidebar.
  const boxes = await driver.execute(`
    const box = (s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
    return { header: box('header.shared-header'), sidebar: box('nav.sidebar'), content: box('main.sidebar-content'),
             width: innerWidth, height: innerHeight };`);
  assert.deepEqual(boxes.header.slice(1), [44, boxes.width, 71]);
  assert.deepEqual(boxes.sidebar.slice(0, 3), [0, 115, 240]);
  assert.deepEqual(boxes.content.slice(0, 2), [240, 115]);
  const entries = await driver.execute(
    "return [...document.querySelectorAll('nav.sidebar .sidebar-entry')].map((e) => [e.textContent, e.getAttribute('aria-current')]);",
  );
  assert.deepEqual(entries, [['Home', 'page'], ['Learn', null], ['Docs', null], ['Changelog', null]]);

  // The cookie banner waits for a choice; declining starts nothing.
  await waitFor(() => present('[aria-label="Cookie banner"]'), 'the cookie banner');
  await sleep(500);
  execFileSync('import', ['-window', 'root', SHOT], { env: { ...process.env, DISPLAY: display.display } });
  await clickText('[aria-label="Cookie banner"] button', 'I decline');
  await waitFor(async () => !(await present('[aria-label="Cookie banner"]')), 'the banner to go');
  const consent = JSON.parse(await driver.execute("return localStorage.getItem('vexaro_cookie_consent_v1');"));
  assert.equal(consent.hasChoice, true);
  assert.equal(consent.preferences.analytics, false);
});

test('every route is reached from the sidebar', async () => {
  for (const [name, heading] of [
    ['Learn', 'Learn'],
    ['Docs', 'Vexaro Editor documentation'],
    ['Changelog', 'Changelog'],
    ['Home', 'Welcome back, Ada'],
  ]) {
    await clickText('nav.sidebar .sidebar-entry', name);
    await waitFor(
      () => driver.execute("const h = document.querySelector('main h1'); return h && h.textContent;").then((t) => t === heading),
      `the ${name} page`,
    );
    assert.equal(await driver.execute("return document.querySelector('nav.sidebar [aria-current=\"page\"]').textContent;"), name);
  }
  // Docs and Changelog asked the website where the build puts it: plain http on loopback.
  const { paths } = await authority.report();
  assert.ok(paths.includes('/docs/editor/posts/index.json'), JSON.stringify(paths));
  assert.ok(paths.includes('/changelog/index.json'), JSON.stringify(paths));
});

test('an issue report reaches the platform API', async () => {
  await clickText('nav.sidebar button', 'Having issues?');
  await waitFor(() => present('.having-issues-dialog textarea'), 'the issue dialog');
  await click('.having-issues-dialog textarea');
  xdotool('type', '--delay', '5', 'The scene stays black.');
  // The keys reach the page a little after xdotool returns.
  await waitFor(
    async () => (await driver.execute("return document.querySelector('.having-issues-dialog textarea').value;")) === 'The scene stays black.',
    'the typed description',
  );
  await clickText('.having-issues-dialog button', 'Send report');
  await waitFor(async () => (await pageText()).includes('Thanks, we are on it.'), 'the report to be announced');
  await waitFor(async () => !(await present('.having-issues-dialog')), 'the dialog to close');
  const seen = await authority.report();
  assert.equal(seen.issueReports.length, 1);
  const report = JSON.parse(seen.issueReports[0]);
  assert.equal(report.message, 'The scene stays black.');
  assert.equal(report.email, SIGNED_IN.email);
  assert.equal(report.name, SIGNED_IN.name);
  assert.match(report.pageUrl, /\/index\.html$/);
});

test('the account menu switches the whole application to the dark theme and back', async () => {
  const themeFile = path.join(dirs.XDG_DATA_HOME, 'com.vexaro.desktop', 'theme.txt');
  const dark = () => driver.execute("return document.documentElement.classList.contains('dark');");
  assert.equal(await dark(), false);
  for (const [entry, word, isDark] of [['Dark mode', 'dark', true], ['Light mode', 'light', false]]) {
    await click('button[aria-label="Account menu"]');
    await clickText('[role="menuitem"]', entry);
    // The program keeps the word and turns the window's colour scheme; the page follows it.
    await waitFor(() => fs.existsSync(themeFile) && fs.readFileSync(themeFile, 'utf8').trim() === word, `theme.txt to say ${word}`);
    await waitFor(async () => (await dark()) === isDark, `the page in the ${word} theme`);
    assert.equal(await driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"), isDark);
  }
});

test('a workspace other than the one seen last reloads the open tabs', async () => {
  assert.ok((await driver.invoke('open_product_tab', { productType: 'viewer' })).ok);
  try {
    await waitFor(async () => (await tabs()).some((t) => t.productType === 'viewer' && !t.loading), 'the viewer tab');
    const loads = viewerLoads;
    const registered = () => desktop.log.join('').split('[vexaro-desktop] shell registered ').length;
    const registeredBefore = registered();
    const lastWorkspace = () => driver.execute("return localStorage.getItem('vexaro.desktop.lastWorkspaceId');");
    await waitFor(async () => (await lastWorkspace()) === 'ws-ada', 'the workspace seen at sign-in');
    // As after a switch in the browser: the page starts again and finds another workspace
    // than the one it saw last; with nothing unsaved it reloads the tabs without asking.
    await driver.execute("localStorage.setItem('vexaro.desktop.lastWorkspaceId', 'ws-before'); setTimeout(() => location.reload());");
    await waitFor(async () => viewerLoads > loads, 'the viewer tab to load again');
    await waitFor(async () => (await lastWorkspace()) === 'ws-ada', 'the page to note the workspace');
    assert.equal(viewerLoads, loads + 1);
    // The page that started again pushed its own products: the test's take their place again.
    await waitFor(() => registered() > registeredBefore, 'the page to push its products again');
    assert.deepEqual(await driver.invoke('set_product_registry', { products: products(), authOrigin: SIGN_IN_ORIGIN }), { ok: null });
  } finally {
    for (const t of await tabs()) await driver.invoke('close_tab', { id: t.id });
    await waitFor(async () => (await tabs()).length === 0, 'the viewer tab to close');
  }
});

test('signing out from the account menu asks about unsaved work; Cancel keeps the session', async () => {
  assert.ok((await driver.invoke('open_product_tab', { productType: 'editor' })).ok);
  await waitFor(async () => (await tabs()).some((t) => t.dirty && t.title === 'Draft'), 'a tab with unsaved work');
  assert.deepEqual(await driver.invoke('activate_tab', { id: null }), { ok: null });
  await sleep(300);

  await signOutFromMenu();
  const dialog = await unsavedChangesDialog();
  xdotool('windowactivate', '--sync', dialog, 'key', 'Escape');
  await waitFor(() => {
    try {
      xdotool('search', '--name', '^Unsaved changes$');
      return false;
    } catch {
      return true;
    }
  }, 'the dialog to close');
  await sleep(300);
  assert.deepEqual(await authStatus(), SIGNED_IN);
  assert.equal((await tabs()).length, 1);
  assert.ok((await pageText()).includes('Welcome back, Ada'));
});

test('signing out for real closes the tabs and brings the sign-in screen back', async () => {
  await signOutFromMenu();
  const dialog = await unsavedChangesDialog();
  // "Discard changes" sits after the default "Cancel".
  xdotool('windowactivate', '--sync', dialog, 'key', 'Tab', 'Return');
  await waitFor(async () => !(await authStatus()).signedIn, 'the program to sign out');
  assert.deepEqual(await authStatus(), SIGNED_OUT);
  assert.deepEqual(await tabs(), []);
  await waitFor(async () => (await pageText()).includes('Continue in browser'), 'the sign-in screen');
  assert.equal(await present('nav.sidebar'), false);
  const seen = await authority.report();
  assert.deepEqual(seen.violations, []);
  assert.equal(seen.logoutBodies.length, 1);
  assert.ok(fs.existsSync(SHOT));
});
