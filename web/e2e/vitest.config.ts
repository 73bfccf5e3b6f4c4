// The built page in Chromium against a fake bridge (npm run test:e2e).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: __dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["./buildPage.ts"],
    // Generous: the signed-out pages draw a 3D scene in software, slow on a busy machine.
    testTimeout: 90_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
