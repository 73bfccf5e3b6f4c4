// Builds the scripts the program injects into webviews (scripts/*.ts) into standalone
// texts: one IIFE each, no global name, no module syntax, so the program can wrap a text
// in a function of its own (the bridge reads its key from that wrapper).
//
//   node tools/page-scripts.mjs [OUT_DIR]   (default: $VEXARO_SCRIPTS_OUT_DIR, else dist-scripts)
//
// The build's settings come from the environment (CMake passes them):
//   VEXARO_PLATFORM_DOMAIN       the platform's web domain (default vexaro.com)
//   VEXARO_DEVELOPER_HOSTS       true: loopback and private-network hosts count as product pages
//   VEXARO_TRANSLATOR_CDN_HOST   package CDN of the translation library (default cdn.jsdelivr.net)
// and reach the scripts as the constants __VEXARO_PLATFORM_DOMAIN__,
// __VEXARO_DEVELOPER_HOSTS__ and __VEXARO_TRANSLATOR_CDN_HOST__, with
// __VEXARO_TRANSLATOR_FILES__: the pinned digests of the translation library's files,
// computed here from the installed npm packages.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { access, mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const scriptsDir = path.join(webDir, "scripts");

// The translation library and the files of it that pages load: its self-contained module
// build, and the WebAssembly runtime of the onnxruntime-web version it embeds.
export const TRANSLATOR_LIBRARY = "@huggingface/transformers";
export const TRANSLATOR_LIBRARY_VERSION = "4.3.1";
const LIBRARY_FILE = "dist/transformers.min.js";
const RUNTIME_PACKAGE = "onnxruntime-web";
const RUNTIME_WASM_FILE = "dist/ort-wasm-simd-threaded.asyncify.wasm";

function flag(value) {
  return ["1", "on", "true", "yes"].includes(String(value ?? "").toLowerCase());
}

export function settingsFromEnv(env = process.env) {
  return {
    platformDomain: (env.VEXARO_PLATFORM_DOMAIN || "vexaro.com").toLowerCase(),
    developerHosts: flag(env.VEXARO_DEVELOPER_HOSTS),
    translatorCdnHost: env.VEXARO_TRANSLATOR_CDN_HOST || "cdn.jsdelivr.net",
  };
}

async function exists(file) {
  try {
    await access(file);
    return true;
  } catch {
    return false;
  }
}

function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// The CDN paths and SHA-256 digests of the library's files, read from node_modules. The
// paths name the packages' own files, so the CDN serves exactly the npm tarballs' bytes.
async function computeTranslatorFiles() {
  const libraryDir = path.join(webDir, "node_modules", TRANSLATOR_LIBRARY);
  const libraryPackage = JSON.parse(await readFile(path.join(libraryDir, "package.json"), "utf8"));
  if (libraryPackage.version !== TRANSLATOR_LIBRARY_VERSION) {
    throw new Error(`${TRANSLATOR_LIBRARY} ${libraryPackage.version} is installed; the scripts pin ${TRANSLATOR_LIBRARY_VERSION}`);
  }
  const library = await readFile(path.join(libraryDir, LIBRARY_FILE));

  const runtimeCandidates = [
    path.join(libraryDir, "node_modules", RUNTIME_PACKAGE),
    path.join(webDir, "node_modules", RUNTIME_PACKAGE),
  ];
  let runtimeDir = null;
  for (const candidate of runtimeCandidates) {
    if (await exists(path.join(candidate, "package.json"))) {
      runtimeDir = candidate;
      break;
    }
  }
  if (!runtimeDir) throw new Error(`${RUNTIME_PACKAGE} is not installed`);
  const runtimeVersion = JSON.parse(await readFile(path.join(runtimeDir, "package.json"), "utf8")).version;
  // The library fetches the runtime of the version it was built with; a different
  // installed version would pin bytes the library never asks for.
  if (!library.toString("utf8").includes(JSON.stringify(runtimeVersion))) {
    throw new Error(`${TRANSLATOR_LIBRARY} ${TRANSLATOR_LIBRARY_VERSION} does not embed ${RUNTIME_PACKAGE} ${runtimeVersion}`);
  }
  const wasm = await readFile(path.join(runtimeDir, RUNTIME_WASM_FILE));
  return {
    library: { path: `/npm/${TRANSLATOR_LIBRARY}@${TRANSLATOR_LIBRARY_VERSION}/${LIBRARY_FILE}`, sha256: sha256(library) },
    wasm: { path: `/npm/${RUNTIME_PACKAGE}@${runtimeVersion}/${RUNTIME_WASM_FILE}`, sha256: sha256(wasm) },
  };
}

let translatorFilesPromise = null;
export function translatorFiles() {
  translatorFilesPromise ??= computeTranslatorFiles();
  return translatorFilesPromise;
}

// Scripts the program evaluates and whose completion value it may read: the value their
// text ends with (an IIFE alone completes with undefined).
const COMPLETION_VALUES = {
  media_silence: "true;",
};

// Scripts the program calls as the body of a function, waiting for the answer: the
// module's default export, which their text ends by returning.
const FUNCTION_BODIES = new Set(["draw_wait"]);
const ANSWER = "__vexaroAnswer";

function footerOf(name) {
  if (FUNCTION_BODIES.has(name)) return { js: `return ${ANSWER}.default;` };
  return COMPLETION_VALUES[name] ? { js: COMPLETION_VALUES[name] } : undefined;
}

// The injected text of one script, e.g. bundlePageScript("bridge"). Tests pass settings
// of their own; the digests always come from the installed packages.
export async function bundlePageScript(name, settings = settingsFromEnv()) {
  const define = {
    __VEXARO_PLATFORM_DOMAIN__: JSON.stringify(settings.platformDomain),
    __VEXARO_DEVELOPER_HOSTS__: JSON.stringify(Boolean(settings.developerHosts)),
    __VEXARO_TRANSLATOR_CDN_HOST__: JSON.stringify(settings.translatorCdnHost),
    __VEXARO_TRANSLATOR_FILES__: JSON.stringify(await translatorFiles()),
  };
  const result = await build({
    entryPoints: [path.join(scriptsDir, `${name}.ts`)],
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: "es2020",
    minify: true,
    legalComments: "none",
    charset: "utf8",
    logLevel: "silent",
    define,
    globalName: FUNCTION_BODIES.has(name) ? ANSWER : undefined,
    footer: footerOf(name),
  });
  return result.outputFiles[0].text;
}

export async function pageScriptNames() {
  const files = await readdir(scriptsDir);
  return files
    .filter((f) => f.endsWith(".ts") && !f.endsWith(".test.ts") && !f.endsWith(".d.ts"))
    .map((f) => f.slice(0, -".ts".length))
    .sort();
}

async function main() {
  const outDir = path.resolve(process.argv[2] ?? process.env.VEXARO_SCRIPTS_OUT_DIR ?? path.join(webDir, "dist-scripts"));
  await rm(outDir, { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
  for (const name of await pageScriptNames()) {
    await writeFile(path.join(outDir, `${name}.js`), await bundlePageScript(name));
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
