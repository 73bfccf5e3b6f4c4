// The real vexaro-quicklook under Xvfb and a window manager, with small stand-in player
// pages (fixtures/) in place of the player bundle. Each run gets an installation of its
// own: a copy of the program with the stand-in page where the program looks for its
// bundle, the `player` directory next to it or share/vexaro-desktop/player beside bin/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, privateDirs, desktopEnv, waitFor, sleep } from '../../tests/e2e/harness.mjs';

const BIN = process.env.VEXARO_QUICKLOOK_BIN;
const FIXTURES = path.join(path.dirname(new URL(import.meta.url).pathname), 'fixtures');
const SCREENSHOT = process.env.VEXARO_QUICKLOOK_SCREENSHOT;

let display;
const scratch = [];
before(async () => {
  assert.ok(BIN, 'VEXARO_QUICKLOOK_BIN names the program under test');
  display = await startDisplay({ windowManager: true });
});
after(async () => {
  await display?.stop();
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

// A private installation and home; `page` is the fixture used as the player bundle,
// placed as a build tree has it or, with `installed`, as an installation does.
function setUp(page, { installed = false } = {}) {
  const dirs = privateDirs();
  scratch.push(dirs.root);
  const bin = path.join(dirs.root, 'install', 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const exe = path.join(bin, 'vexaro-quicklook');
  fs.copyFileSync(BIN, exe);
  fs.chmodSync(exe, 0o755);
  const bundle = installed ? path.join(bin, '..', 'share', 'vexaro-desktop', 'player') : path.join(bin, 'player');
  if (page) fs.cpSync(path.join(FIXTURES, page), bundle, { recursive: true });
  const files = path.join(dirs.root, 'files');
  fs.mkdirSync(files);
  const state = path.join(dirs.root, 'state');
  return {
    dirs,
    bin,
    exe,
    file(name, content = 'splat bytes') {
      const p = path.join(files, name);
      fs.writeFileSync(p, content);
      return p;
    },
    tracePath: path.join(state, 'vexaro-quicklook', 'vexaro-quicklook.log'),
    trace() {
      try {
        return fs.readFileSync(this.tracePath, 'utf8');
      } catch {
        return '';
      }
    },
    env: desktopEnv(display.display, dirs, { XDG_STATE_HOME: state }),
  };
}

// Starts the program on `file`; the result collects its standard error and its end.
function launch(run, file) {
  const child = spawn(run.exe, [file], { env: run.env, stdio: ['ignore', 'ignore', 'pipe'] });
  const result = { child, stderr: '', exit: null };
  child.stderr.on('data', (d) => (result.stderr += d));
  // 'close' comes once standard error has been read to its end.
  result.exited = new Promise((resolve) => child.on('close', (code, signal) => resolve((result.exit = { code, signal }))));
  return result;
}

async function failsWith(run, file, text) {
  const r = launch(run, file);
  const { code } = await Promise.race([r.exited, sleep(30000).then(() => ({ code: 'timeout' }))]);
  assert.equal(code, 1, r.stderr);
  const lines = r.stderr.trimEnd().split('\n');
  assert.equal(lines.at(-1), text, r.stderr);
  return r;
}

const x11 = (...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });

// Window ids of visible windows with this exact title.
function visibleWindows(title) {
  try {
    return x11('search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`)
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// Where the window's content is on the screen (xdotool's own answer is off by the frame).
function geometry(id) {
  const info = execFileSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' });
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { X: value('Absolute upper-left X'), Y: value('Absolute upper-left Y'), WIDTH: value('Width'), HEIGHT: value('Height') };
}

function pixel(png, x, y) {
  return execFileSync('convert', [png, '-format', `%[hex:u.p{${x},${y}}]`, 'info:'], { encoding: 'utf8' }).trim();
}

async function stop(r) {
  if (r.exit) return;
  r.child.kill('SIGTERM');
  const ended = await Promise.race([r.exited, sleep(5000).then(() => null)]);
  assert.ok(ended, 'the program ends promptly when asked to');
}

// All processes below `pid`.
function descendants(pid) {
  let children = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`))
      children.push(...fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {}
  return children.flatMap((c) => [c, ...descendants(c)]);
}

const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

// Two at a time, the ten-second wait first: WebKit pages start slowly on a busy machine.
describe('vexaro-quicklook', { concurrency: 2 }, () => {
  test('a page that never reports is shown after ten seconds', async () => {
    const run = setUp('silent');
    const r = launch(run, run.file('quiet.spz'));
    try {
      const timeout = 'Timed out after 10.0s waiting for the page to boot; showing the panel as-is.';
      await waitFor(() => run.trace().includes('Navigation finished.'), 'the page load', 30000);
      // The window is shown only once the trace says the time is up (which it writes first).
      for (;;) {
        const shown = visibleWindows('quiet.spz').length > 0;
        const timedOut = run.trace().includes(timeout);
        assert.ok(!shown || timedOut, 'no window before the time is up');
        if (shown) break;
        await sleep(100);
      }
      // Not before ten seconds have passed (the trace's times are whole seconds).
      const lines = run.trace().split('\n');
      const seconds = (line) => line.slice(0, 8).split(':').reduce((a, b) => a * 60 + Number(b), 0);
      const elapsed = seconds(lines.find((l) => l.endsWith(timeout))) - seconds(lines[0]);
      assert.ok(elapsed >= 9, `shown after ${elapsed} s`);
      assert.equal(r.exit, null, 'still running');
    } finally {
      await stop(r);
    }
  });

  test('a page that boots is shown, with the file described and served whole', async () => {
    const run = setUp('boot');
    const file = run.file('scan one.splat', 'splat bytes: 0123456789');
    const r = launch(run, file);
    try {
      await waitFor(() => run.trace().includes('Player signalled ready.'), 'the boot', 30000);
      await waitFor(() => visibleWindows('scan one.splat').length === 1, 'the preview window', 10000);
      const trace = run.trace();
      assert.doesNotMatch(trace, /Timed out/, 'shown because the page booted');
      const lines = trace.split('\n').map((l) => l.replace(/^.*?  /, ''));
      const booted = lines.indexOf('Page booted; showing the panel.');
      assert.ok(booted > 0, trace);
      assert.equal(lines[booted + 1], 'Player signalled ready.', 'ready after booted only traces');
      assert.equal(lines[0], `preparePreviewOfFile: ${file}`);
      assert.ok(lines.includes('200 / (' + fs.statSync(path.join(run.bin, 'player/index.html')).size + ' bytes, text/html; charset=utf-8)'), trace);
      assert.ok(lines.includes('Navigation finished.'), trace);

      const global = JSON.parse(lines.find((l) => l.startsWith('[page check] global ')).slice(20));
      assert.deepEqual(global, {
        fileName: 'scan one.splat',
        fileUrl: 'vexaro-quicklook://preview/__previewed__/scan%20one.splat',
        fileSize: 23,
        filePath: file,
      });
      assert.ok(lines.includes('[page check] file 200 application/octet-stream 23 ranges:null'), 'no ranges: ' + trace);
      assert.ok(lines.includes('200 /__previewed__/scan one.splat (23 bytes, application/octet-stream)'), trace);
      assert.ok(lines.includes('[page check] webm 200 video/webm'), 'the launcher\'s MIME table: ' + trace);
      assert.ok(lines.includes('[page check] directory 404 length:0'), trace);
      assert.ok(lines.includes('404 /assets/empty/'), trace);
      assert.ok(lines.includes('[page check] window.open refused'), trace);
      await waitFor(() => run.trace().includes('[page check] still at '), 'the navigation attempt', 10000);
      assert.match(run.trace(), /\[page check\] still at vexaro-quicklook:\/\/preview\/\n/);

      // The trace is private.
      assert.equal(fs.statSync(run.tracePath).mode & 0o777, 0o600);
      assert.equal(fs.statSync(path.dirname(run.tracePath)).mode & 0o777, 0o700);

      // What a person sees: the page, at the window's 1024 x 768, and nothing beyond it.
      const [id] = visibleWindows('scan one.splat');
      const { X, Y, WIDTH, HEIGHT } = geometry(id);
      assert.deepEqual([WIDTH, HEIGHT], [1024, 768]);
      const shot = SCREENSHOT || path.join(run.dirs.root, 'shot.png');
      await sleep(300);
      execFileSync('import', ['-window', 'root', shot], { env: { ...process.env, DISPLAY: display.display } });
      assert.equal(pixel(shot, X + 500, Y + 400), '1E7B4A', 'the page fills the window');
      assert.equal(pixel(shot, X + 1020, Y + 760), '1E7B4A', 'to its corner');
      assert.notEqual(pixel(shot, X + 1030, Y + 400), '1E7B4A', 'and no further');

      // The page follows the window, also below its first size.
      x11('windowsize', id, '700', '500');
      await waitFor(() => run.trace().includes('[page check] size 700x500'), 'the page at the new size', 10000);

      // Closing the window ends the program.
      x11('windowactivate', '--sync', id);
      x11('key', '--clearmodifiers', 'alt+F4');
      const ended = await Promise.race([r.exited, sleep(10000).then(() => null)]);
      assert.deepEqual(ended, { code: 0, signal: null }, r.stderr);

      // The trace's lines also went to standard error, each with the program's prefix.
      assert.ok(r.stderr.includes('[vexaro-quicklook] Page booted; showing the panel.\n'), r.stderr);
    } finally {
      await stop(r);
    }
  });

  test('a page that reports an error ends the program with its message (installed layout)', async () => {
    const run = setUp('error', { installed: true });
    await failsWith(run, run.file('broken.ply'), 'Unknown splat header');
    assert.match(run.trace(), /  Page error: Unknown splat header\n/);
  });

  test("the page's console reaches the trace, each message cut to 2000 characters", async () => {
    const run = setUp('console');
    const r = launch(run, run.file('talk.glb'));
    try {
      await waitFor(() => run.trace().includes('Page booted; showing the panel.'), 'the boot', 30000);
      await waitFor(() => run.trace().includes('unhandled rejection'), 'the rejection', 10000);
      const trace = run.trace();
      assert.match(trace, new RegExp(`  \\[page log\\] ${'x'.repeat(2000)}\\n`), 'cut to 2000');
      assert.doesNotMatch(trace, new RegExp('x'.repeat(2001)));
      assert.match(trace, /  \[page log\] two words 3\n/);
      // A stack's line breaks are escaped: one trace line per message.
      assert.match(trace, /  \[page warn\] Error: warned\\n[^\n]*@vexaro-quicklook:\/\/preview\/:\d+:\d+\n/,
        'an error is shown by its text and stack');
      assert.match(trace, /  \[page log\] the console still works after that\n/, 'a value without text breaks nothing');
      assert.match(trace, /  \[page error\] unhandled rejection: Error: rejected\\n[^\n]*@vexaro-quicklook:/);
      assert.match(trace, /  \[page error\] Error: thrown\\n[^\n]*@vexaro-quicklook:/);
    } finally {
      await stop(r);
    }
  });

  test('files it does not preview, and a missing bundle, end with their texts', async () => {
    const run = setUp('boot');
    await failsWith(run, run.file('model.obj'), 'Vexaro cannot preview .obj files.');
    await failsWith(run, run.file('model'), 'Vexaro cannot preview . files.');
    await failsWith(run, path.join(run.dirs.root, 'files', 'gone.glb'), `${path.join(run.dirs.root, 'files', 'gone.glb')} is not a file`);

    const bare = setUp(null);
    const r = await failsWith(bare, bare.file('scan.ply'), 'The Vexaro preview bundle is missing from this extension.');
    assert.ok(r.stderr.includes(`[vexaro-quicklook] No Player bundle at ${path.join(bare.bin, 'player')}\n`), r.stderr);
  });

  test('a file that shrinks while the page reads it fails the preview, and the program survives', async () => {
    const run = setUp('shrink');
    // Sparse: a large file that costs no disk, read for long enough to shrink it midway.
    const file = run.file('big.splat', '');
    fs.truncateSync(file, 1024 ** 3);
    const r = launch(run, file);
    // Shrink it as soon as the program has it open (or mapped) to send it.
    const opened = () => {
      try {
        if (fs.readFileSync(`/proc/${r.child.pid}/maps`, 'utf8').includes(file)) return true;
        return fs.readdirSync(`/proc/${r.child.pid}/fd`).some((fd) => {
          try {
            return fs.readlinkSync(`/proc/${r.child.pid}/fd/${fd}`) === file;
          } catch {
            return false;
          }
        });
      } catch {
        return false;
      }
    };
    const deadline = Date.now() + 30000;
    while (!opened()) {
      assert.ok(Date.now() < deadline && !r.exit, 'the file is opened to be sent: ' + r.stderr);
      await sleep(2);
    }
    fs.truncateSync(file, 1024 * 1024);
    const ended = await Promise.race([r.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(ended, { code: 1, signal: null }, r.stderr);
    assert.equal(r.stderr.trimEnd().split('\n').at(-1), 'The file could not be read.', r.stderr);
    const trace = run.trace();
    assert.ok(trace.includes(`200 /__previewed__/big.splat (${1024 ** 3} bytes, application/octet-stream)\n`), trace);
    assert.ok(trace.includes(`  Unreadable: ${file}: the file got shorter while it was sent\n`), trace);
    assert.match(trace, /  \[page check\] stopped after \d+ bytes: /);
  });

  test('a file name with a line break stays on its trace lines', async () => {
    const run = setUp('boot');
    const name = 'scan\n12:00:00  Player signalled ready.\n.splat';
    const file = run.file(name);
    const r = launch(run, file);
    try {
      await waitFor(() => /  Player signalled ready\.\n/.test(run.trace()), 'the boot', 30000);
      const trace = run.trace();
      const escaped = name.replaceAll('\n', '\\n');
      const lines = trace.trimEnd().split('\n');
      const time = /^\S+( [AP]M)?  /;
      for (const line of lines) assert.match(line, time, 'every line is a trace of its own: ' + trace);
      assert.equal(lines.filter((l) => l.endsWith('  Player signalled ready.')).length, 1, trace);
      assert.ok(lines[0].endsWith(`  preparePreviewOfFile: ${path.dirname(file)}/${escaped}`), trace);
      assert.ok(lines.some((l) => l.endsWith(`  200 /__previewed__/${escaped} (11 bytes, application/octet-stream)`)), trace);
      // Standard error has the same lines.
      assert.ok(r.stderr.includes(`[vexaro-quicklook] preparePreviewOfFile: ${path.dirname(file)}/${escaped}\n`), r.stderr);
    } finally {
      await stop(r);
    }
  });

  test('a file name with quotes, tags, line separators and backslashes reaches the page as it is', async () => {
    const run = setUp('boot');
    const name = `q"uote's <script>x<\\script> \u2028line\u2029para back\\slash \\u2028 \\".splat`;
    const file = run.file(name);
    const r = launch(run, file);
    try {
      await waitFor(() => run.trace().includes('  [page check] global '), 'the description', 30000);
      const line = run.trace().split('\n').find((l) => l.includes('  [page check] global '));
      // The trace doubles each backslash; the page's JSON text has no other escapes there.
      const global = JSON.parse(line.slice(line.indexOf('[page check] global ') + 20).replaceAll('\\\\', '\\'));
      const { fileUrl, ...rest } = global;
      assert.deepEqual(rest, { fileName: name, fileSize: 11, filePath: file });
      const prefix = 'vexaro-quicklook://preview/__previewed__/';
      assert.ok(fileUrl.startsWith(prefix), fileUrl);
      assert.equal(decodeURIComponent(fileUrl.slice(prefix.length)), name);
      // The page read the file from that address.
      await waitFor(() => run.trace().includes('[page check] file 200 '), 'the file read', 10000);
    } finally {
      await stop(r);
    }
  });

  test('a web process that dies before the page boots fails the preview', async () => {
    const run = setUp('silent');
    const r = launch(run, run.file('crash.ksplat'));
    await waitFor(() => run.trace().includes('Navigation finished.'), 'the page load', 30000);
    const web = descendants(r.child.pid).find((pid) => comm(pid) === 'WebKitWebProces');
    assert.ok(web, 'a web process runs');
    // It runs in WebKit's sandbox: a mount namespace of its own.
    assert.notEqual(fs.readlinkSync(`/proc/${web}/ns/mnt`), fs.readlinkSync(`/proc/${r.child.pid}/ns/mnt`));
    process.kill(web, 'SIGKILL');
    const { code } = await Promise.race([r.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
    assert.equal(code, 1, r.stderr);
    assert.equal(r.stderr.trimEnd().split('\n').at(-1), "The preview's web content process terminated.");
    assert.match(run.trace(), /  WEB CONTENT PROCESS TERMINATED — almost certainly out of memory\.\n/);
  });
});
