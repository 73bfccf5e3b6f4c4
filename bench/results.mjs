// Figures a benchmark hands to `bench/all.mjs`: when VEXARO_BENCH_RESULTS names a file,
// each figure recorded is merged into the JSON object in it at once, so that what was
// measured before a later step failed is kept. Run alone, a benchmark records nothing.
import fs from 'node:fs';

export function recordResults(figures) {
  const file = process.env.VEXARO_BENCH_RESULTS;
  if (!file) return;
  let old = {};
  try {
    old = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {}
  // NaN is no JSON number: a figure that could not be taken is written as null.
  fs.writeFileSync(file, JSON.stringify({ ...old, ...figures }, (_k, v) => (Number.isNaN(v) ? null : v), 2));
}
