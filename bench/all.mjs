// Runs every benchmark in turn with a modest number of repetitions, then prints one table:
// each performance goal, the figure measured for it and whether it was met, followed by
// the figures that have no goal. Each benchmark's own output is shown as it runs.
//
//   node bench/all.mjs [--only NAME,...] [--skip NAME,...] [--step-minutes 25]
//
// NAMEs: page, cold_start, idle, roundtrip, tabs, preview_ready, preview_scheme,
// preview_small, scheme_stream, translation_models. See bench/README.md.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { BIN, BUILD_HINT, REPO } from './paths.mjs';

const BUILD = path.dirname(BIN);

// The benchmarks, in the order they run, with the repetitions used here.
const STEPS = [
  { name: 'page', args: ['bench/page_size_and_paint.mjs', BUILD, '--runs', '3'] },
  { name: 'cold_start', args: ['bench/cold_start.mjs', '--reps', '5', '--warmup', '1'] },
  { name: 'idle', args: ['bench/idle.mjs', '--seconds', '10', '--settle-ms', '3000'] },
  { name: 'roundtrip', args: ['bench/roundtrip.mjs', '--calls', '500', '--warmup', '50'] },
  {
    name: 'tabs',
    args: ['bench/tabs.mjs', '--reps', '5', '--warmup', '1', '--switches', '15', '--switch-warmup', '3', '--tabs', '1,5'],
  },
  { name: 'preview_ready', args: ['bench/preview_ready.mjs', '--mb', '20', '--reps', '2'] },
  { name: 'preview_scheme', target: 'preview_scheme_bench', args: ['--mib', '512', '--reps', '3'] },
  { name: 'preview_small', args: ['bench/preview_small.mjs', '--reps', '3', '--warmup', '1'] },
  { name: 'scheme_stream', args: ['bench/scheme_stream.mjs', '--mb', '200', '--rounds', '3', '--passes', '3'] },
  { name: 'translation_models', target: 'translation_models_bench', args: ['--mib', '60', '--reps', '3'] },
];

const load = () => os.loadavg()[0];
const num = (x, digits = 0) => (typeof x === 'number' && Number.isFinite(x) ? x.toFixed(digits) : 'n/a');

// Runs one step with its output passed through; resolves with its exit status, standard
// output and the figures it recorded. A step past its time is stopped with its whole
// process group (the displays, drivers and programs it started).
// The step running now, whose process group an interrupt stops too (it runs in a group
// of its own, which the terminal's Ctrl-C does not reach).
let current = null;
process.on('SIGINT', () => {
  if (current) {
    try {
      process.kill(-current.pid, 'SIGTERM');
    } catch {}
  }
  process.exit(130);
});

function runStep(step, dir, minutes) {
  const results = path.join(dir, `${step.name}.json`);
  const [command, args] = step.target ? [path.join(BUILD, 'bench', step.target), step.args] : [process.execPath, step.args];
  return new Promise((resolve) => {
    const child = spawn(command, args, {
      cwd: REPO,
      env: { ...process.env, VEXARO_BENCH_RESULTS: results },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    current = child;
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      process.stdout.write(d);
    });
    child.stderr.on('data', (d) => process.stderr.write(d));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
      }, 5000).unref();
    }, minutes * 60000);
    child.on('error', (e) => process.stderr.write(`${step.name}: ${e.message}\n`));
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      current = null;
      let figures = {};
      try {
        figures = JSON.parse(fs.readFileSync(results, 'utf8'));
      } catch {}
      resolve({ status: timedOut ? `stopped after ${minutes} min` : signal ? `killed by ${signal}` : code, out, figures });
    });
  });
}

// The C++ benchmarks print their figures; these read them from the lines they print.
const PARSERS = {
  preview_scheme(out) {
    const m = /median: cat (\d+) MiB\/s, scheme (\d+) MiB\/s/.exec(out);
    const peak = /highest during the ranges ([\d.]+) MiB, process peak ([\d.]+) MiB/.exec(out);
    return m ? { cat: Number(m[1]), scheme: Number(m[2]), residentMiB: peak ? Number(peak[1]) : null } : {};
  },
  translation_models(out) {
    const line = (label) => {
      const m = new RegExp(`^${label.replace(/[|+]/g, '\\$&')}\\s+median\\s+([\\d.]+) ms \\(\\s*(\\d+) MiB/s\\)`, 'm').exec(out);
      return m ? { ms: Number(m[1]), mibs: Number(m[2]) } : null;
    };
    return {
      service: line('service: list + download + gunzip + sha256 + store'),
      pipeline: line('curl | gzip -dc | sha256sum'),
    };
  },
};

// The performance goals, one entry each: `rows(results)` gives the entry's rows, each
// { what, value, text, ok } (`value` the figure judged, missing when not measured), all
// judged against `goal`. `results` holds each step's figures under its name.
const GOALS = [
  {
    goal: '<= 0.25',
    rows: (r) => {
      const shown = r.idle?.figures?.shown;
      return [{
        what: 'idle, sign-in screen shown (software rendering), cores',
        value: shown?.cores,
        text: `${num(shown?.cores, 2)} (main page ${num(shown?.mainPageCores, 2)}, ${num(shown?.framesPerSecond, 1)} frames/s); Pss ${num(shown?.pssMiB)} MiB`,
        ok: shown?.cores <= 0.25,
      }];
    },
  },
  {
    goal: '~0 (<= 0.05)',
    rows: (r) => {
      const covered = r.idle?.figures?.covered;
      return [{
        what: 'idle, a product tab over it, cores',
        value: covered?.cores,
        text: `${num(covered?.cores, 2)} (main page ${num(covered?.mainPageCores, 2)}); Pss ${num(covered?.pssMiB)} MiB`,
        ok: covered?.cores <= 0.05,
      }];
    },
  },
  {
    goal: '<= 1',
    rows: (r) => (r.roundtrip?.figures?.series ?? [{ command: 'of each command' }]).map((s) => ({
      what: `round trip ${s.command}, sign-in screen shown, p50 ms`,
      value: s.median,
      text: `${num(s.median, 1)} (p99 ${num(s.p99, 1)}, mean ${num(s.mean, 3)}; 1 ms timer step)`,
      ok: s.median <= 1,
    })),
  },
  {
    goal: '<= 1.15',
    rows: (r) => {
      const cold = r.cold_start?.figures ?? {};
      return [{
        what: 'exec -> sign-in card on screen / bare window first paint of a 1-line page',
        value: cold.cardRatio,
        text: `${num(cold.cardRatio, 2)} (${num(cold.card)} / ${num(cold.oneLineFirstPaint)} ms)`,
        ok: cold.cardRatio <= 1.15,
      }];
    },
  },
  {
    goal: '<= 1.15',
    rows: (r) => {
      const cold = r.cold_start?.figures ?? {};
      return [{
        what: 'memory, 0 tabs, sign-in screen, RSS of all processes / bare window',
        value: cold.rssRatio,
        text: `${num(cold.rssRatio, 2)} (${num(cold.rssMiB)} / ${num(cold.bareRssMiB)} MiB)`,
        ok: cold.rssRatio <= 1.15,
      }];
    },
  },
  {
    goal: '<= 1.1',
    rows: (r) => {
      const open = r.tabs?.figures?.open;
      const launch = open?.miniBrowser?.miniLaunch;
      const ratio = open ? open.loadEvent / launch : undefined;
      return [{
        what: 'tab open -> load event / MiniBrowser new view (process start)',
        value: ratio,
        text: `${num(ratio, 2)} (${num(open?.loadEvent)} / ${num(launch)} ms)`,
        ok: ratio <= 1.1,
      }];
    },
  },
  {
    goal: '<= 1.2',
    rows: (r) => {
      const small = r.preview_small?.figures ?? {};
      const ratio = Math.max(small.desktopRatio, small.quicklookRatio);
      return [{
        what: 'exec with a small model -> drawn / bare window drawing it, worse of the two programs',
        value: ratio,
        text: `desktop ${num(small.desktopRatio, 2)} (${num(small.desktop)} ms), quicklook ${num(small.quicklookRatio, 2)} (${num(small.quicklook)} ms) / ${num(small.bare)} ms`,
        ok: ratio <= 1.2,
      }];
    },
  },
  {
    goal: '>= 1.0',
    rows: (r) => {
      const stream = r.scheme_stream?.figures ?? {};
      return [{
        what: 'preview scheme streamed fetch / bare custom scheme over GFileInputStream, MB/s',
        value: stream.ratio,
        text: `${num(stream.ratio, 2)} (${num(stream.scheme, 1)} / ${num(stream.bare, 1)} MB/s, ${num(stream.mb)} MB)`,
        ok: stream.ratio >= 1.0,
      }];
    },
  },
  {
    goal: '<= 1.5',
    rows: (r) => {
      const splat = r.preview_ready?.figures ?? {};
      const ratio = Math.max(...[splat.quicklookRatio, splat.desktopRatio].filter(Number.isFinite));
      return [{
        what: `${splat.mb ?? 20} MB splat -> on screen / the splat library's minimal page in a bare window`,
        value: ratio,
        text: `${num(ratio, 2)} (quicklook ${num(splat.quicklookRatio, 2)}, desktop ${num(splat.desktopRatio, 2)}; ${num(splat.quicklook / 1000, 1)} / ${num(splat.desktop / 1000, 1)} s, anchors ${num(splat.anchor / 1000, 1)} / maximised ${num(splat.anchorMax / 1000, 1)} s)`,
        ok: ratio <= 1.5,
      }];
    },
  },
  {
    goal: '<= 1.25, none showing neither',
    rows: (r) => {
      const sw = r.tabs?.figures?.switch;
      const ratio = sw ? Math.max(sw.clickRatio, sw.keyRatio) : undefined;
      return [{
        what: 'tab switch, click or Ctrl+Tab -> new page on screen / bare WebKitGTK native switch',
        value: ratio,
        text: `click ${num(sw?.clickRatio, 2)} (${num(sw?.programClick?.median, 1)} / ${num(sw?.bareClick?.median, 1)} ms), ` +
          `Ctrl+Tab ${num(sw?.keyRatio, 2)} (${num(sw?.programKey?.median, 1)} / ${num(sw?.bareKey?.median, 1)} ms); ` +
          `switches showing neither page ${sw?.programNeither ?? '?'} (bare ${sw?.bareNeither ?? '?'})`,
        ok: ratio <= 1.25 && sw?.programNeither === 0 && sw?.timeouts === 0,
      }];
    },
  },
];

// One row of the table per goal row: what, figure, goal, verdict.
function goalRows(results) {
  return GOALS.flatMap(({ goal, rows }) =>
    rows(results).map(({ what, value, text, ok }) => {
      const missing = typeof value !== 'number' || !Number.isFinite(value);
      return [what, missing ? 'not measured' : text, goal, missing ? 'not measured' : ok ? 'met' : 'NOT met'];
    }),
  );
}

// Figures measured without a goal of their own.
function otherRows(r) {
  const rows = [];
  const add = (what, text) => rows.push([what, text, '-', '-']);
  const idle = r.idle?.figures;
  if (idle?.minimised) add('idle, window minimised, cores', `${num(idle.minimised.cores, 2)}; Pss ${num(idle.minimised.pssMiB)} MiB`);
  const cold = r.cold_start?.figures;
  if (cold?.scriptRatio !== undefined) {
    add('exec -> entry script has run / bare window, same page', `${num(cold.scriptRatio, 2)} (${num(cold.scriptRan)} / ${num(cold.bareScriptRan)} ms)`);
    add('exec -> sign-in card on screen, bare window with the same page, ms', num(cold.bareSameCard));
    add('memory, 0 tabs, Pss of all processes: program / bare window, MiB', `${num(cold.pssMiB)} / ${num(cold.barePssMiB)}`);
  }
  const page = r.page?.figures;
  if (page?.startPackedKiB !== undefined)
    add('page loaded at start, raw / packed KiB', `${num(page.startRawKiB, 1)} / ${num(page.startPackedKiB, 1)} (whole page ${num(page.rawKiB)} / ${num(page.packedKiB)})`);
  if (page?.paint !== undefined) add(`first script -> ${page.shown ?? 'first screen'} painted, median ms`, num(page.paint, 1));
  const open = r.tabs?.figures?.open;
  if (open) {
    for (const [key, label] of [['miniSpare', 'spare process'], ['miniSame', 'same process']]) {
      add(`tab open load event / MiniBrowser, ${label}`, `${num(open.loadEvent / open.miniBrowser[key], 2)} (${num(open.loadEvent)} / ${num(open.miniBrowser[key])} ms)`);
    }
    add('tab open -> "loaded" line, median ms', num(open.loadedLine));
  }
  for (const m of r.tabs?.figures?.memory ?? []) add(`memory with ${m.tabs} tab(s), Pss MiB`, num(m.pssMiB));
  const ready = r.preview_ready?.figures;
  if (ready?.median !== undefined) add(`preview asked -> player ready, ${ready.mb} MB splat, median s`, num(ready.median / 1000, 1));
  const scheme = r.preview_scheme?.figures;
  if (scheme?.scheme !== undefined)
    add('preview scheme ranges / cat, MiB/s', `${num(scheme.scheme / scheme.cat, 2)} (${scheme.scheme} / ${scheme.cat}; resident at most ${num(scheme.residentMiB, 1)} MiB)`);
  const models = r.translation_models?.figures;
  if (models?.service && models?.pipeline)
    add('model download+verify+store / curl|gzip|sha256sum, time', `${num(models.service.ms / models.pipeline.ms, 2)} (${num(models.service.ms)} / ${num(models.pipeline.ms)} ms)`);
  return rows;
}

function printTable(rows) {
  const widths = rows[0].map((_cell, i) => Math.max(...rows.map((row) => row[i].length)));
  for (const [i, row] of rows.entries()) {
    console.log(row.map((cell, k) => cell.padEnd(widths[k])).join('  ').trimEnd());
    if (i === 0) console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  }
}

async function main() {
  const { values: opts } = parseArgs({
    options: {
      only: { type: 'string' },
      skip: { type: 'string', default: '' },
      'step-minutes': { type: 'string', default: '25' },
    },
  });
  const names = STEPS.map((s) => s.name);
  const only = opts.only ? opts.only.split(',') : names;
  const skip = opts.skip.split(',').filter(Boolean);
  for (const n of [...only, ...skip]) if (!names.includes(n)) throw new Error(`no benchmark named ${n} (known: ${names.join(', ')})`);
  const steps = STEPS.filter((s) => only.includes(s.name) && !skip.includes(s.name));
  if (!fs.existsSync(BIN)) {
    console.error(`missing ${BIN}\n${BUILD_HINT}`);
    process.exit(2);
  }
  const targets = steps.filter((s) => s.target).map((s) => s.target);
  if (targets.length) {
    console.log(`building ${targets.join(', ')} in ${BUILD}`);
    const built = spawnSync('ninja', ['-C', BUILD, '-j3', ...targets], { stdio: 'inherit' });
    if (built.status !== 0) throw new Error('the C++ benchmarks did not build');
  }

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexaro-bench-all-'));
  const results = {};
  const started = Date.now();
  try {
    for (const step of steps) {
      const before = load();
      console.log(`\n=== ${step.name}: ${step.target ?? 'node'} ${step.args.join(' ')}  (load average ${num(before, 1)})\n`);
      const t0 = Date.now();
      const r = await runStep(step, dir, Number(opts['step-minutes']));
      if (PARSERS[step.name]) r.figures = { ...r.figures, ...PARSERS[step.name](r.out) };
      r.load = [before, load()];
      r.seconds = (Date.now() - t0) / 1000;
      results[step.name] = r;
      console.log(`\n=== ${step.name}: exit ${r.status} after ${num(r.seconds)} s (load average ${num(r.load[0], 1)} -> ${num(r.load[1], 1)})`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }

  console.log('');
  console.log(`=== summary of ${BIN}, ${os.cpus().length} processors, ${num((Date.now() - started) / 60000, 1)} min`);
  console.log('load average (1 min) at the start and end of each benchmark:');
  console.log(
    '  ' + steps.map((s) => `${s.name} ${num(results[s.name].load[0], 1)}-${num(results[s.name].load[1], 1)}` +
      (results[s.name].status === 0 ? '' : ` (exit ${results[s.name].status})`)).join(', '),
  );
  console.log('Figures from a busy machine are slow and noisy; ratios within one run hold better than times.');
  console.log('');
  printTable([['performance goal', 'measured', 'goal', 'verdict'], ...goalRows(results)]);
  const other = otherRows(results);
  if (other.length) {
    console.log('');
    printTable([['figure without a goal', 'measured'], ...other.map((row) => row.slice(0, 2))]);
  }
  const failed = steps.filter((s) => results[s.name].status !== 0).map((s) => s.name);
  if (failed.length) {
    console.log(`\nnot finished: ${failed.join(', ')} (their figures are missing or partial; see their output above)`);
    process.exitCode = 1;
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
