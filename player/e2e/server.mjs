// A loopback HTTP server for the player tests: the bundle under /player/ and the test
// files under /files/, with single byte ranges answered 206 as the launcher's servers do.
// Under /cut/ the same files answer ranges whole, but a plain GET ends the connection
// halfway through the body it announced (a file that got shorter while it was sent).
import { createReadStream, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".glb": "model/gltf-binary",
};

function fileInside(root, relative) {
  const file = path.resolve(root, relative);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    return statSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec((header ?? "").trim());
  if (!match || size === 0 || (match[1] === "" && match[2] === "")) return null;
  let start;
  let end;
  if (match[1] === "") {
    start = size - Math.min(Number(match[2]), size);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === "" ? size - 1 : Math.min(Number(match[2]), size - 1);
  }
  return start < size && start <= end ? { start, end } : null;
}

export async function startServer({ bundleDir, filesDir }) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    const pathname = decodeURIComponent(url.pathname);
    let file = null;
    if (pathname.startsWith("/player/")) {
      file = fileInside(path.resolve(bundleDir), pathname.slice("/player/".length) || "index.html");
    } else if (pathname.startsWith("/files/")) {
      file = fileInside(path.resolve(filesDir), pathname.slice("/files/".length));
    } else if (pathname.startsWith("/cut/")) {
      file = fileInside(path.resolve(filesDir), pathname.slice("/cut/".length));
    }
    const record = { path: pathname, range: req.headers.range ?? null, status: 404 };
    requests.push(record);
    if (!file) {
      res.writeHead(404, { "content-length": "0" }).end();
      return;
    }
    const size = statSync(file).size;
    const type = TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
    const range = parseRange(req.headers.range, size);
    if (range) {
      record.status = 206;
      res.writeHead(206, {
        "content-type": type,
        "content-length": String(range.end - range.start + 1),
        "content-range": `bytes ${range.start}-${range.end}/${size}`,
        "accept-ranges": "bytes",
      });
      createReadStream(file, range).pipe(res);
    } else {
      record.status = 200;
      res.writeHead(200, { "content-type": type, "content-length": String(size), "accept-ranges": "bytes" });
      if (pathname.startsWith("/cut/")) {
        createReadStream(file, { end: Math.floor(size / 2) - 1 })
          .on("data", (piece) => res.write(piece))
          .on("end", () => res.destroy());
      } else {
        createReadStream(file).pipe(res);
      }
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
