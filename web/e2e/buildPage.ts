// Builds the page once for the page tests, with settings that point every outside
// service at hosts the tests answer themselves.
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { TEST_SETTINGS } from "./settings";

declare module "vitest" {
  export interface ProvidedContext {
    distDir: string;
  }
}

export default async function setup(project: TestProject) {
  const distDir = await mkdtemp(path.join(os.tmpdir(), "vexaro-page-e2e-"));
  Object.assign(process.env, TEST_SETTINGS, { VEXARO_WEB_OUT_DIR: distDir });
  await build({
    root: path.resolve(__dirname, ".."),
    configFile: path.resolve(__dirname, "../vite.config.ts"),
    logLevel: "error",
    build: { outDir: distDir, emptyOutDir: true },
  });
  project.provide("distDir", distDir);
  return async () => {
    await rm(distDir, { recursive: true, force: true });
  };
}
