// Where the benchmarks find the program and its built page: build-bench/ in the
// repository unless VEXARO_DESKTOP_BIN (and VEXARO_WEB_DIST) say otherwise. Import this
// before tests/e2e/harness.mjs: the harness reads VEXARO_DESKTOP_BIN when it loads.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

process.env.VEXARO_DESKTOP_BIN ||= path.join(REPO, 'build-bench', 'vexaro-desktop');

export const BIN = process.env.VEXARO_DESKTOP_BIN;
export const WEB_DIST = process.env.VEXARO_WEB_DIST || path.join(path.dirname(BIN), 'web-dist');
export const BUILD_HINT =
  'Build first: cmake -G Ninja -S . -B build-bench -DVEXARO_DEVELOPER_HOSTS=ON && ninja -C build-bench\n' +
  '(or point VEXARO_DESKTOP_BIN and VEXARO_WEB_DIST at another build)';
