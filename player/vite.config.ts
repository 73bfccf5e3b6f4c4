/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// CMake builds into the build tree; by hand the bundle lands in dist/.
export default defineConfig({
  // Every file is asked for relative to index.html: the hosts serve the bundle from a
  // custom scheme and from loopback HTTP under any path.
  base: "./",
  worker: { format: "es" },
  build: {
    outDir: process.env.VEXARO_PLAYER_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    modulePreload: { polyfill: false },
    // The splat renderer carries its WebAssembly sorter inline.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "tools/**/*.test.ts"],
  },
});
