// The built bundle in headless Chromium, served from loopback (npm run test:e2e).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: __dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["./setup.ts"],
    // 3D files render in software here.
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
