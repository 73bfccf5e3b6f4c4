/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { contentSecurityPolicyPlugin, policyHostsFromEnv } from "./tools/csp";

// CMake runs this build with the output folder and the build's settings in the
// environment; run by hand it builds into dist/ with the default settings.
export default defineConfig({
  base: "/",
  plugins: [contentSecurityPolicyPlugin(policyHostsFromEnv(process.env))],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.VEXARO_WEB_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    // WebKit preloads module scripts itself.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts", "tools/**/*.test.ts"],
  },
});
