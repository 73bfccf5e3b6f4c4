// Builds the scripts the program injects into webviews (scripts/*.ts) into standalone
// texts: one IIFE each, no global name, no module syntax, so the program can wrap a text
// in a function of its own (the bridge reads its key from that wrapper).
//
//   node tools/page-scripts.mjs [OUT_DIR]   (default: $VEXARO_SCRIPTS_OUT_DIR, else dist-scripts)
import { build } from "esbuild";
import { mkdir, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const scriptsDir = path.join(webDir, "scripts");

// The injected text of one script, e.g. bundlePageScript("bridge").
export async function bundlePageScript(name) {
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
