// Runs the real vexaro-desktop under Xvfb and drives it through WebKitWebDriver.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const BIN = process.env.VEXARO_DESKTOP_BIN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function track(child, name, sink) {
  child.stdout?.on('data', (d) => sink.push(`${d}`));
  child.stderr?.on('data', (d) => sink.push(`${d}`));
  child.on('error', (e) => sink.push(`${name}: ${e.message}\n`));
  return child;
}

// A private X display with an optional window manager.
export async function startDisplay({ windowManager = false } = {}) {
  let n = 90 + Math.floor(Math.random() * 400);
  while (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) n++;
  const display = `:${n}`;
  const log = [];
  const xvfb = track(spawn('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'pipe' }), 'Xvfb', log);
  await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${n}`), 'Xvfb');
  let wm = null;
  if (windowManager) {
    wm = track(spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'pipe' }), 'openbox', log);
    await sleep(500);
  }
  return {
    display,
    log,
    async stop() {
      wm?.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await sleep(100);
    },
  };
}

// Per-run home, data, cache, config and runtime directories.
export function privateDirs(root = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-e2e-'))) {
  const dirs = {
    root,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
  };
  for (const [k, v] of Object.entries(dirs)) if (k !== 'root') fs.mkdirSync(v, { recursive: true, mode: 0o700 });
  return dirs;
}

export function desktopEnv(display, dirs, extra = {}) {
  const { root, ...xdg } = dirs;
  return {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
    ...xdg,
    // The keyring answers on the test's own session bus, never on the machine's.
    ...(process.env.DBUS_SESSION_BUS_ADDRESS ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
    ...extra,
  };
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

class WebDriver {
  constructor(base, sessionId) {
    this.base = base;
    this.sessionId = sessionId;
  }
  async cmd(method, suffix, body) {
    const res = await fetch(`${this.base}/session/${this.sessionId}${suffix}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // `script` is an async function body; its resolved value is returned.
  executeAsync(script, args = []) {
    const wrapper = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.message !== undefined && typeof e !== 'string' ? e.message : e) }));`;
    return this.cmd('POST', '/execute/async', { script: wrapper, args });
  }
  // A page command through the bridge: {ok: value} or {err: text}.
  invoke(command, args = {}) {
    return this.executeAsync('return await window.__VEXARO_IPC__.invoke(args[0], args[1]);', [command, args]);
  }
  // The first element matching a CSS selector or an XPath expression, as a WebDriver reference.
  findElement(using, value) {
    return this.cmd('POST', '/element', { using, value });
  }
  // A click where the user would click: the element is scrolled into view and hit at its centre.
  click(element) {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }
  setTimeouts(ms) {
    return this.cmd('POST', '/timeouts', { script: ms });
  }
  async quit() {
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, { method: 'DELETE' });
    } catch {}
  }
}

// The live (not zombie) processes among `pids`.
function running(pids) {
  return pids.filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  });
}

function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// `pid` and every process below it, with their executables' file names.
export function processTree(pid) {
  const found = [];
  const visit = (p) => {
    let exe;
    try {
      exe = path.basename(fs.readlinkSync(`/proc/${p}/exe`));
    } catch {
      return;
    }
    found.push({ pid: p, exe });
    for (const child of childrenOf(p)) visit(child);
  };
  visit(pid);
  return found;
}

// A screenshot of the whole display into the file VEXARO_E2E_SCREENSHOT names, when it
// names one (the suite's last look at the screen); a failed capture is not the test's failure.
export function screenshotIfAsked(display) {
  if (!process.env.VEXARO_E2E_SCREENSHOT || !display) return;
  try {
    execFileSync('import', ['-window', 'root', process.env.VEXARO_E2E_SCREENSHOT], {
      env: { ...process.env, DISPLAY: display.display },
    });
  } catch {}
}

// How many files a process holds open, but for the /proc and /sys files WebKit's memory
// monitor opens once, a while after the first web process starts.
export function openFileCount(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return !/^\/(proc|sys)\//.test(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  }).length;
}

// Processor time a process has used so far (all its threads), in seconds.
export function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime, in clock ticks of 1/100 s on Linux.
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Starts WebKitWebDriver and a session whose browser is vexaro-desktop (the build's, or
// `binary`). `program` holds the ids of the processes the driver started for it.
export async function startDesktop({ display, dirs, args = [], env = {}, binary = BIN }) {
  const port = await freePort();
  const log = [];
  const driverProc = track(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: desktopEnv(display, dirs, env),
      stdio: 'pipe',
    }),
    'WebKitWebDriver',
    log,
  );
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, 'WebKitWebDriver');
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    // A launch that hands over to a program still running never answers.
    signal: AbortSignal.timeout(60000),
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    }),
  });
  const created = await res.json();
  if (!created.value || !created.value.sessionId) {
    driverProc.kill('SIGKILL');
    throw new Error(`no session: ${JSON.stringify(created)}\n${log.join('')}`);
  }
  const driver = new WebDriver(base, created.value.sessionId);
  await driver.setTimeouts(20000);
  // The program WebKitWebDriver started for the session.
  const program = childrenOf(driverProc.pid);
  if (program.length === 0) throw new Error(`no program under WebKitWebDriver\n${log.join('')}`);
  return {
    driver,
    log,
    program,
    // The program's process id.
    pid: program[0],
    // Ends the program as the desktop does at logout (SIGTERM) and waits until it has
    // exited; true when it did within the time allowed.
    async terminate(timeoutMs = 20000) {
      for (const pid of running(program)) process.kill(pid, 'SIGTERM');
      return waitFor(() => running(program).length === 0, 'the program to exit', timeoutMs).then(() => true, () => false);
    },
    // Quits as a person does, with Ctrl+Q in the main window, and waits until the program
    // and its web and network processes have ended; true when they did in time.
    async quitWithKeys(timeoutMs = 20000) {
      const family = [...new Set([...program, ...program.flatMap((pid) => processTree(pid).map((p) => p.pid))])];
      const wid = mainWindowId(display);
      execFileSync('xdotool', ['windowactivate', '--sync', wid, 'key', '--clearmodifiers', 'ctrl+q'], {
        env: { ...process.env, DISPLAY: display },
      });
      return waitFor(() => running(family).length === 0, 'the program to quit', timeoutMs).then(() => true, () => false);
    },
    // The program's process ids (for tests that signal it).
    pids: program,
    async stop() {
      // The program with its web and network processes: a quit is over when all have ended
      // (a network process still writing website data would race the next launch).
      const family = [...new Set([...program, ...program.flatMap((pid) => processTree(pid).map((p) => p.pid))])];
      await driver.quit();
      // The driver ends the program after the session, unless it is stopped first; a
      // program left running would take over the next launch as its single instance.
      const ended = () =>
        waitFor(() => running(family).length === 0, 'the program to end', 10000).then(() => true, () => false);
      if (!(await ended())) {
        for (const pid of running(program)) process.kill(pid, 'SIGTERM');
        if (!(await ended())) for (const pid of running(family)) process.kill(pid, 'SIGKILL');
      }
      driverProc.kill('SIGTERM');
      await sleep(200);
    },
  };
}

// The main page pushes its own product registry when it starts; a test that pushes
// another one waits for that first.
export async function waitForShellRegistry(log) {
  await waitFor(() => log.join('').includes('[vexaro-desktop] shell registered '), 'the page to push its registry');
}

// Starts the program and, once its page has pushed its own products, registers
// `products` in their place. Resolves with what startDesktop gives.
export async function launchWithProducts({ display, dirs, products, authOrigin, env }) {
  const desktop = await startDesktop({ display, dirs, env });
  await waitForPage(desktop.driver);
  await waitForShellRegistry(desktop.log);
  const reg = await desktop.driver.invoke('set_product_registry', { products, authOrigin });
  if (!reg || !('ok' in reg)) throw new Error(`the products were refused: ${JSON.stringify(reg)}`);
  return desktop;
}

// Product pages post what they saw to /report/<name>; stores the JSON body under the
// name and answers. False when the request is not a report.
export function takeReport(req, res, reports) {
  if (req.method !== 'POST' || !req.url.startsWith('/report/')) return false;
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    reports.set(req.url.slice('/report/'.length), JSON.parse(body));
    res.end();
  });
  return true;
}

export async function waitForPage(driver) {
  await waitFor(async () => {
    try {
      return (await driver.execute('return !!(window.__VEXARO_IPC__ && document.readyState === "complete");')) === true;
    } catch {
      return false;
    }
  }, 'the main page');
}

// The live processes among `pids` (zombies count as ended).
export { waitFor, sleep, running };

// ---------------------------------------------------------------------------------------
// Shared by the tests that sign in against the loopback authority.

// The loopback authority and platform API (tests/integration/fake_authority_server.cpp).
// Resolves once it answers; report() gives {violations, tokenBodies, logoutBodies,
// issueReports, installRequests, paths}.
export async function startFakeAuthority(port) {
  const { spawn: spawnChild } = await import('node:child_process');
  const readline = await import('node:readline');
  const child = spawnChild(process.env.VEXARO_FAKE_AUTHORITY_BIN, [String(port)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const nextLine = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error(`the fake authority ended: ${stderr}`);
    return value;
  };
  const ready = await nextLine();
  return {
    authority: ready.replace(/^ready /, ''),
    async report() {
      child.stdin.write('report\n');
      return JSON.parse(await nextLine());
    },
    // The next sign-ins are of the user with these ID-token claims.
    async setUser(claims) {
      child.stdin.write(`user ${JSON.stringify(claims)}\n`);
      const answer = await nextLine();
      if (answer !== 'ok') throw new Error(`the fake authority refused the user: ${answer}`);
    },
    // Codes and tokens issued from now on end in "-<tag>".
    async setTokenTag(tag) {
      child.stdin.write(`tag ${tag}\n`);
      const answer = await nextLine();
      if (answer !== 'ok') throw new Error(`the fake authority refused the tag: ${answer}`);
    },
    async stop() {
      child.stdin.end('quit\n');
      return { code: await exited, stderr };
    },
  };
}

// The test build points the page's sign-in origin and the platform API at this loopback
// port (scripts/test.sh), where the fake authority listens.
export const AUTH_PORT = 47890;

// What a test that signs in runs against: the loopback authority on its fixed port; product
// pages answered by `pages` (a request handler; none: no page server) at `origin`, on
// localhost; a display (with a window manager when asked); private directories; and the stub
// browser, checked to be the one GIO (which the program opens URLs with) picks. stop() ends
// them and resolves with the authority's {code, stderr}. Whatever started before a failure
// is stopped again.
export async function startSignInWorld({ pages = null, windowManager = false } = {}) {
  const world = { authority: null, server: null, origin: null, display: null, dirs: null, browserFile: null };
  world.stop = async () => {
    await world.display?.stop();
    world.server?.close();
    return world.authority ? world.authority.stop() : { code: 0, stderr: '' };
  };
  try {
    world.authority = await startFakeAuthority(AUTH_PORT);
    if (pages) {
      const server = http.createServer(pages);
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      world.server = server;
      world.origin = `http://localhost:${server.address().port}`;
    }
    world.display = await startDisplay({ windowManager });
    world.dirs = privateDirs();
    // The stub browser follows the authority back to the program's loopback callback.
    world.browserFile = installStubBrowser(world.dirs);
    const chosen = execFileSync('gio', ['mime', 'x-scheme-handler/https'], { env: desktopEnv(world.display.display, world.dirs) });
    if (!/: vexaro-test-browser\.desktop\n/.test(chosen.toString())) throw new Error(`GIO does not pick the stub browser: ${chosen}`);
  } catch (error) {
    await world.stop();
    throw error;
  }
  return world;
}

// A stub made the desktop's default browser for http and https: it follows redirects with
// curl, as a browser would, so a sign-in lands on the program's loopback callback.
// Returns a reader of its files: "opened", "landed", "page.html", "errors".
export function installStubBrowser(dirs) {
  const browserDir = path.join(dirs.root, 'browser');
  fs.mkdirSync(browserDir);
  const script = path.join(browserDir, 'browser.sh');
  fs.writeFileSync(
    script,
    `#!/bin/sh
printf '%s\\n' "$1" >> '${browserDir}/opened'
curl -sS -L --max-redirs 5 --max-time 30 -o '${browserDir}/page.html' -w '%{url_effective}\\n' "$1" \\
  >> '${browserDir}/landed' 2>> '${browserDir}/errors'
`,
    { mode: 0o755 },
  );
  const applications = path.join(dirs.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, 'vexaro-test-browser.desktop'),
    `[Desktop Entry]
Type=Application
Name=Test browser
Exec=${script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
`,
  );
  fs.writeFileSync(
    path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]
x-scheme-handler/https=vexaro-test-browser.desktop
x-scheme-handler/http=vexaro-test-browser.desktop
x-scheme-handler/mailto=vexaro-test-browser.desktop
`,
  );
  return (name) => {
    try {
      return fs.readFileSync(path.join(browserDir, name), 'utf8');
    } catch {
      return '';
    }
  };
}

// The ids of the X windows whose name matches `pattern` (xdotool's regular expression), none
// when nothing matches. A window that goes away while xdotool walks the window tree (a menu
// or a tooltip closing on a busy machine) fails the walk with BadWindow: it is walked again.
export function searchWindows(display, pattern, { visible = false } = {}) {
  const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', pattern];
  for (let attempt = 1; ; attempt++) {
    const r = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim().split('\n').filter(Boolean);
    if (r.status === 1 && !r.stderr.trim()) return [];
    if (!/BadWindow/.test(r.stderr) || attempt === 20) throw new Error(`xdotool search ${pattern}: ${r.stderr.trim()}`);
  }
}

// The program's main window.
export function mainWindowId(display) {
  const [wid] = searchWindows(display, '^Vexaro$');
  if (!wid) throw new Error('no window named Vexaro');
  return wid;
}

// Where the centre of the main page's element that `selector` (CSS) finds lies on the X
// screen, with the window's id. `scroll: false` takes the element where it is, without first
// scrolling it into view (for tests of what the page itself scrolls).
export async function screenPointInPage(driver, display, selector, { scroll = true } = {}) {
  const env = { ...process.env, DISPLAY: display };
  const wid = mainWindowId(display);
  execFileSync('xdotool', ['windowactivate', '--sync', wid], { env });
  // The page fills the window's client area below anything the toolkit draws on top. The
  // window may still be settling (maximising under a busy window manager): measure once
  // two readings agree and the page is as wide as the window.
  const geometry = () => {
    const info = execFileSync('xwininfo', ['-id', wid], { env }).toString();
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
  };
  let window = geometry();
  let rect = null;
  for (let i = 0; i < 50; i++) {
    await sleep(100);
    rect = await driver.execute(
      `const el = document.querySelector(arguments[0]);
       if (!el) return null;
       if (arguments[1]) el.scrollIntoView({ block: 'nearest' });
       const r = el.getBoundingClientRect();
       return { x: r.x + r.width / 2, y: r.y + r.height / 2, innerWidth, innerHeight };`,
      [selector, scroll],
    );
    if (!rect) throw new Error(`nothing in the page matches ${selector}`);
    const again = geometry();
    const settled = JSON.stringify(again) === JSON.stringify(window) && rect.innerWidth === again.width;
    window = again;
    if (settled) break;
  }
  const left = window.x + window.width - rect.innerWidth;
  const top = window.y + window.height - rect.innerHeight;
  return { x: Math.round(left + rect.x), y: Math.round(top + rect.y), wid };
}

// Moves the X pointer to `point` ({x, y}). xdotool's --sync waits until the pointer leaves
// where it was: a pointer already there (a second click on the same button) would wait
// for xdotool's own time-out.
export function movePointer(display, point) {
  const env = { ...process.env, DISPLAY: display };
  const at = /x:(\d+) y:(\d+)/.exec(execFileSync('xdotool', ['getmouselocation'], { env }).toString());
  const there = at && Number(at[1]) === point.x && Number(at[2]) === point.y;
  execFileSync('xdotool', ['mousemove', ...(there ? [] : ['--sync']), String(point.x), String(point.y)], { env });
}

// Real input on the X display: a click at the centre of the main page's element that
// `selector` (CSS) finds, through the pointer the X server moves. `button` is the X button
// (1 left, 2 middle, 3 right); `scroll` as for screenPointInPage.
export async function clickInPage(driver, display, selector, { button = 1, scroll = true } = {}) {
  const point = await screenPointInPage(driver, display, selector, { scroll });
  movePointer(display, point);
  execFileSync('xdotool', ['click', String(button)], { env: { ...process.env, DISPLAY: display } });
}

// The program's desktop file and MIME types installed in the private XDG tree as a package
// installs them, with another viewer that the desktop offers for PLY files. `defaults` are
// lines for mimeapps.list's [Default Applications], added to what is there (keep the stub
// browser's). The desktop offers an application only when it finds its program on PATH:
// returns the tree's bin directory, which holds the other viewer's program; the caller puts
// it and the launcher's directory on PATH as the test needs.
export function installDesktopTypes(dirs, defaults = []) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
  const applications = path.join(dirs.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.copyFileSync(path.join(root, 'packaging/vexaro-desktop.desktop'), path.join(applications, 'vexaro-desktop.desktop'));
  const bin = path.join(dirs.root, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'mesh-viewer'), '#!/bin/sh\n', { mode: 0o755 });
  fs.writeFileSync(
    path.join(applications, 'org.example.MeshViewer.desktop'),
    '[Desktop Entry]\nType=Application\nName=Mesh Viewer\nExec=mesh-viewer %f\nMimeType=model/x-ply;\n',
  );
  const packages = path.join(dirs.XDG_DATA_HOME, 'mime', 'packages');
  fs.mkdirSync(packages, { recursive: true });
  fs.copyFileSync(path.join(root, 'packaging/mime/vexaro-desktop.xml'), path.join(packages, 'vexaro-desktop.xml'));
  execFileSync('update-mime-database', [path.join(dirs.XDG_DATA_HOME, 'mime')], {
    env: { ...process.env, XDG_DATA_HOME: dirs.XDG_DATA_HOME },
  });
  const list = path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list');
  const before = fs.existsSync(list) ? fs.readFileSync(list, 'utf8') : '[Default Applications]\n';
  fs.writeFileSync(list, before + defaults.map((line) => `${line}\n`).join(''));
  return bin;
}
