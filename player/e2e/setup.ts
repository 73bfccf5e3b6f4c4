// One bundle and one set of test files for the browser tests. PLAYER_TEST_BUNDLE names a
// bundle built already (the build tree's); otherwise the bundle is built here.
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { makeFixtures } from "../tools/make-fixtures.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    bundleDir: string;
    filesDir: string;
  }
}

export default async function setup(project: TestProject) {
  const scratch = await mkdtemp(path.join(os.tmpdir(), "vexaro-player-e2e-"));
  let bundleDir = process.env.PLAYER_TEST_BUNDLE ?? "";
  if (!bundleDir || !existsSync(path.join(bundleDir, "index.html"))) {
    bundleDir = path.join(scratch, "bundle");
    await build({
      root: path.resolve(__dirname, ".."),
      configFile: path.resolve(__dirname, "../vite.config.ts"),
      logLevel: "error",
      build: { outDir: bundleDir, emptyOutDir: true },
    });
  }
  const filesDir = path.join(scratch, "files");
  makeFixtures(filesDir);
  project.provide("bundleDir", bundleDir);
  project.provide("filesDir", filesDir);
  return async () => {
    await rm(scratch, { recursive: true, force: true });
  };
}
