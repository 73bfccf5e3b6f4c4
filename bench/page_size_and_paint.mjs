// Size of the packed main-window page and the time from its first script to the page
// painted, in the real program under Xvfb. Prints numbers; asserts nothing.
//
//   node bench/page_size_and_paint.mjs [BUILD_DIR] [--runs N]    (BUILD_DIR defaults to build)
//
// The size is that of the asset table's contents: every file of the built page, raw and
// brotli-compressed as the program packs it. The time runs from the start of the page's
// entry script to the launcher painted (the first frame after it is in the document);
// while nobody is signed in the launcher never shows, and the time to the first body
// below the strip (the sign-in screen) is printed instead.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { recordResults } from './results.mjs';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 3;
const buildDir = path.resolve(args[0] ?? path.join(root, 'build'));
const distDir = path.join(buildDir, 'web-dist');
const binary = path.join(buildDir, 'vexaro-desktop');

// The packer's settings: quality 11, quality 9 above its large-file limit.
const LARGE_FILE = 1 << 20;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

function brotliSize(bytes) {
  const quality = bytes.length > LARGE_FILE ? 9 : zlib.constants.BROTLI_MAX_QUALITY;
  return zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: quality } }).length;
}

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

function printSizes() {
  const all = files(distDir).map((file) => {
    const bytes = readFileSync(file);
    return { rel: '/' + path.relative(distDir, file), raw: bytes.length, packed: brotliSize(bytes) };
  });
  const sum = (list, key) => list.reduce((n, f) => n + f[key], 0);
  const html = readFileSync(path.join(distDir, 'index.html'), 'utf8');
  const initial = all.filter((f) => f.rel === '/index.html' || html.includes(`"${f.rel}"`));
  console.log(`page: ${distDir}`);
  console.log(`  files: ${all.length}; raw ${kib(sum(all, 'raw'))}; packed (brotli) ${kib(sum(all, 'packed'))}`);
  console.log(`  loaded at start (index.html, entry script, stylesheet): raw ${kib(sum(initial, 'raw'))}; packed ${kib(sum(initial, 'packed'))}`);
  recordResults({
    files: all.length,
    rawKiB: sum(all, 'raw') / 1024,
    packedKiB: sum(all, 'packed') / 1024,
    startRawKiB: sum(initial, 'raw') / 1024,
    startPackedKiB: sum(initial, 'packed') / 1024,
  });
  for (const f of all.filter((f) => f.rel.startsWith('/assets/') && /\.(js|css)$/.test(f.rel)).sort((a, b) => b.raw - a.raw)) {
    console.log(`    ${f.rel}: raw ${kib(f.raw)}, packed ${kib(f.packed)}`);
  }
}

// Runs in the page as soon as the driver can reach it: resolves with the times (ms since
// the page's time origin) of the entry script's start and of the first frame after the
// launcher (or, signed out, the first body) is in the document.
const PROBE = `
  const entry = performance.getEntriesByType('resource').find((e) => /\\/assets\\/index-[^/]*\\.js$/.test(e.name));
  const nav = performance.getEntriesByType('navigation')[0];
  const scriptStart = entry ? entry.responseEnd : nav ? nav.domInteractive : null;
  const find = () => document.querySelector('.launcher-home') ? 'launcher'
    : document.querySelector('.sign-in-screen') ? 'sign-in screen' : null;
  const already = find();
  const shown = await new Promise((resolve) => {
    const check = () => { const what = find(); if (what) { observer.disconnect(); clearTimeout(timer); resolve(what); } };
    const observer = new MutationObserver(check);
    observer.observe(document, { childList: true, subtree: true });
    const timer = setTimeout(() => { observer.disconnect(); resolve(null); }, 15000);
    check();
  });
  const painted = await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  return { scriptStart, shown, painted, already: already !== null };
`;

async function measurePaint() {
  process.env.VEXARO_DESKTOP_BIN = binary;
  const { privateDirs, startDesktop, startDisplay, waitFor } = await import('../tests/e2e/harness.mjs');
  const display = await startDisplay({ windowManager: true });
  const samples = [];
  try {
    for (let i = 0; i < runs; i++) {
      const desktop = await startDesktop({ display: display.display, dirs: privateDirs() });
      try {
        await waitFor(async () => {
          try {
            return (await desktop.driver.execute('return document.readyState')) !== undefined;
          } catch {
            return false;
          }
        }, 'the main page');
        const result = await desktop.driver.executeAsync(PROBE);
        if (result.err) throw new Error(result.err);
        samples.push(result.ok);
      } finally {
        await desktop.stop();
      }
    }
  } finally {
    await display.stop();
  }
  for (const [i, s] of samples.entries()) {
    const ms = s.scriptStart === null ? 'n/a' : `${(s.painted - s.scriptStart).toFixed(1)} ms`;
    const note = s.already ? ' (already in the document when the probe arrived: an upper bound)' : '';
    console.log(`  run ${i + 1}: first script → ${s.shown ?? 'nothing shown within 15 s'} painted: ${ms}${note}`);
  }
  const times = samples.filter((s) => s.scriptStart !== null && s.shown).map((s) => s.painted - s.scriptStart).sort((a, b) => a - b);
  if (times.length) console.log(`  median: ${times[Math.floor(times.length / 2)].toFixed(1)} ms over ${times.length} runs`);
  recordResults({ paintRuns: times.length, paint: times.length ? times[Math.floor(times.length / 2)] : null, shown: samples[0]?.shown ?? null });
}

printSizes();
console.log(`real program: ${binary}`);
await measurePaint();
