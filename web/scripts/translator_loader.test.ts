// @vitest-environment node
// The translation library's integrity check against a loopback CDN serving good and
// tampered copies of a module and a WebAssembly file.
import { createHash, webcrypto } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { importPinnedLibrary, type LoaderTools, type TranslatorFiles } from "./lib/translator/loader";
import { builtScript } from "./test-support/page";

const GOOD_MODULE = `
export const env = { backends: { onnx: { wasm: { wasmPaths: { mjs: "https://cdn.invalid/ort.mjs", wasm: "https://cdn.invalid/ort.wasm" } } } } };
export function pipeline() {}
export class Tensor {}
`;
const TAMPERED_MODULE = GOOD_MODULE + "globalThis.__tamperedModuleRan = true;\n";
// The smallest WebAssembly module: magic and version.
const GOOD_WASM = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
const TAMPERED_WASM = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x01]);

const CONTENT: Record<string, Buffer> = {
  "/npm/lib@1.0.0/dist/lib.min.js": Buffer.from(GOOD_MODULE),
  "/npm/tampered-lib@1.0.0/dist/lib.min.js": Buffer.from(TAMPERED_MODULE),
  "/npm/runtime@1.0.0/dist/runtime.wasm": GOOD_WASM,
  "/npm/tampered-runtime@1.0.0/dist/runtime.wasm": TAMPERED_WASM,
};

const sha256 = (bytes: Buffer | string) => createHash("sha256").update(bytes).digest("hex");

// Every file pinned to the good bytes, whatever path it is served under.
function pinned(libraryPath: string, wasmPath: string): TranslatorFiles {
  return {
    library: { path: libraryPath, sha256: sha256(GOOD_MODULE) },
    wasm: { path: wasmPath, sha256: sha256(GOOD_WASM) },
  };
}

let server: Server;
let base: string;
const requests: string[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    requests.push(request.url ?? "");
    const body = CONTENT[request.url ?? ""];
    response.writeHead(body ? 200 : 404).end(body ?? "not found");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

// The page's tools, with Node's data: URLs standing in for blob: URLs.
function nodeTools(): LoaderTools {
  return {
    fetch: (url, init) => fetch(url, init),
    sha256: (data) => webcrypto.subtle.digest("SHA-256", data),
    importModule: vi.fn(
      (code: ArrayBuffer) => import(/* @vite-ignore */ "data:text/javascript;base64," + Buffer.from(code).toString("base64")),
    ),
  };
}

describe("pinned library loading", () => {
  it("imports the checked module and hands the library the checked runtime", async () => {
    requests.length = 0;
    const files = pinned("/npm/lib@1.0.0/dist/lib.min.js", "/npm/runtime@1.0.0/dist/runtime.wasm");
    const library = await importPinnedLibrary(base, files, nodeTools());
    const wasm = library.env.backends!.onnx!.wasm!;
    expect(wasm.wasmPaths).toBeUndefined();
    expect(Buffer.from(wasm.wasmBinary as ArrayBuffer)).toEqual(GOOD_WASM);
    expect(requests.sort()).toEqual([files.library.path, files.wasm.path].sort());
  });

  const failures: [name: string, libraryPath: string, wasmPath: string, message: string][] = [
    ["a tampered module", "/npm/tampered-lib@1.0.0/dist/lib.min.js", "/npm/runtime@1.0.0/dist/runtime.wasm", "Integrity check failed for {base}/npm/tampered-lib@1.0.0/dist/lib.min.js"],
    ["a tampered runtime", "/npm/lib@1.0.0/dist/lib.min.js", "/npm/tampered-runtime@1.0.0/dist/runtime.wasm", "Integrity check failed for {base}/npm/tampered-runtime@1.0.0/dist/runtime.wasm"],
    ["a missing module", "/npm/lib@9.9.9/dist/lib.min.js", "/npm/runtime@1.0.0/dist/runtime.wasm", "Could not load {base}/npm/lib@9.9.9/dist/lib.min.js (HTTP 404)"],
  ];
  it.each(failures)("refuses %s and runs no module", async (_name, libraryPath, wasmPath, message) => {
    const tools = nodeTools();
    await expect(importPinnedLibrary(base, pinned(libraryPath, wasmPath), tools)).rejects.toThrow(message.replace("{base}", base));
    expect(tools.importModule).not.toHaveBeenCalled();
    expect((globalThis as { __tamperedModuleRan?: boolean }).__tamperedModuleRan).toBeUndefined();
  });
});

describe("pinned files of the build", () => {
  it("are the installed packages' own files, under their npm paths on the CDN", async () => {
    const modules = path.resolve(__dirname, "../node_modules");
    const library = await readFile(path.join(modules, "@huggingface/transformers/dist/transformers.min.js"));
    const runtimeVersion = JSON.parse(await readFile(path.join(modules, "onnxruntime-web/package.json"), "utf8")).version;
    const wasm = await readFile(path.join(modules, "onnxruntime-web/dist/ort-wasm-simd-threaded.asyncify.wasm"));
    const text = await builtScript("translator_polyfill");
    for (const pinnedText of [
      "/npm/@huggingface/transformers@4.3.1/dist/transformers.min.js",
      sha256(library),
      `/npm/onnxruntime-web@${runtimeVersion}/dist/ort-wasm-simd-threaded.asyncify.wasm`,
      sha256(wasm),
      "cdn.vexaro.test",
    ]) {
      expect(text).toContain(pinnedText);
    }
  });
});
