/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { contentSecurityPolicyPlugin, developerHostsFromEnv, policyHostsFromEnv } from "./tools/csp";
import { darkThemePlugin } from "./tools/dark-theme";
import { kitStylesPlugin } from "./tools/kit-styles";
import { preloadPlugin } from "./tools/preload";

// CMake runs this build with the output folder and the build's settings in the
// environment; run by hand it builds into dist/ with the default settings.
const policyHosts = policyHostsFromEnv(process.env);
const developerHosts = developerHostsFromEnv(process.env);

export default defineConfig({
  base: "/",
  plugins: [contentSecurityPolicyPlugin(policyHosts, developerHosts), kitStylesPlugin(), darkThemePlugin(), preloadPlugin()],
  define: {
    // The analytics client talks to the one host the policy allows.
    "import.meta.env.VITE_ANALYTICS_HOST": JSON.stringify(policyHosts.analyticsHost),
    "import.meta.env.VITE_DEVELOPER_HOSTS": JSON.stringify(String(developerHosts)),
  },
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.VEXARO_WEB_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    // WebKit preloads module scripts itself.
    modulePreload: { polyfill: false },
    // The sign-in scene's chunk (the 3D library with its effects) and the analytics
    // client (with its session recorder, loaded only after consent) load on their own.
    chunkSizeWarningLimit: 900,
    rollupOptions: {
      onwarn(warning, warn) {
        // Packages built for server components mark their modules "use client"; the page
        // has no server side, so the marker means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && warning.message.includes('"use client"')) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts", "tools/**/*.test.ts"],
  },
});
