// For the real program's update tests: a per-user install made from a built program, a
// release made by scripts/make-release.sh, and a loopback HTTPS update feed whose
// certificate the test build trusts (scripts/make-update-test-keys.sh makes them all).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const ARCH = { x64: 'x86_64', arm64: 'aarch64' }[process.arch];

// `program` installed as version `version` of the per-user install under `home`, current.
export function makeUserInstall(home, program, version) {
  const root = path.join(home, '.local/opt/vexaro-desktop');
  const executableOf = (v) => path.join(root, 'versions', v, 'bin/vexaro-desktop');
  fs.mkdirSync(path.dirname(executableOf(version)), { recursive: true });
  fs.copyFileSync(program, executableOf(version));
  fs.chmodSync(executableOf(version), 0o755);
  fs.symlinkSync(`versions/${version}`, path.join(root, 'current'));
  return {
    root,
    // The program as a user starts it: through the current link.
    executable: path.join(root, 'current/bin/vexaro-desktop'),
    executableOf,
    current: () => fs.readlinkSync(path.join(root, 'current')),
    versions: () => fs.readdirSync(path.join(root, 'versions')).sort(),
  };
}

// A release of the program in `buildDir` as version `version`, signed with the test key.
export function makeRelease({ buildDir, version, keyDir, baseUrl, out, notes = '' }) {
  execFileSync(
    'bash',
    [
      path.join(REPO, 'scripts/make-release.sh'),
      '--build', buildDir,
      '--version', version,
      '--secret-key', path.join(keyDir, 'minisign.key'),
      '--public-key', path.join(keyDir, 'minisign.pub'),
      '--base-url', baseUrl,
      '--out', out,
      '--notes', notes,
    ],
    { stdio: 'pipe' },
  );
  const name = `vexaro-desktop-${version}-linux-${ARCH}.tar.gz`;
  return {
    name,
    bytes: fs.readFileSync(path.join(out, name)),
    feed: fs.readFileSync(path.join(out, `latest-linux-${ARCH}.json`), 'utf8'),
  };
}

// An HTTPS server on 127.0.0.1:`port` with the feed certificate; answers what `serve`
// set per path (404 otherwise) and records every path asked for. A body served with
// `{ seconds }` goes out in about thirty pieces spread over that time, so a person (or a
// test) can watch the download progress.
export async function startUpdateFeed({ keyDir, port }) {
  const routes = new Map();
  const requests = [];
  const server = https.createServer(
    { key: fs.readFileSync(path.join(keyDir, 'feed.key')), cert: fs.readFileSync(path.join(keyDir, 'feed.pem')) },
    (req, res) => {
      requests.push(req.url);
      const route = routes.get(req.url);
      if (route === undefined) {
        res.writeHead(404);
        res.end();
        return;
      }
      const { body, seconds } = route;
      res.writeHead(200, { 'content-length': Buffer.byteLength(body) });
      if (!seconds) {
        res.end(body);
        return;
      }
      const bytes = Buffer.from(body);
      const piece = Math.ceil(bytes.length / 30);
      let at = 0;
      const timer = setInterval(() => {
        if (res.destroyed) return clearInterval(timer);
        res.write(bytes.subarray(at, at + piece));
        at += piece;
        if (at >= bytes.length) {
          clearInterval(timer);
          res.end();
        }
      }, (seconds * 1000) / 30);
    },
  );
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    requests,
    serve: (urlPath, body, { seconds = 0 } = {}) => routes.set(urlPath, { body, seconds }),
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
