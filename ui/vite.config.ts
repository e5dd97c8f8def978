import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));
// Served by the page server beside every page, never bundled.
const bridge = "/__noru/bridge.js";

export default defineConfig({
  plugins: [react()],
  // The public files (release-note images) are copied as they are.
  publicDir: "public",
  build: {
    outDir: here("../dist"),
    emptyOutDir: true,
    rollupOptions: {
      input: { main: here("index.html"), overlay: here("src/overlay/index.html") },
      external: [bridge],
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: [here("src/testing/setup.ts")],
    alias: { [bridge]: here("src/testing/bridge.ts") },
    restoreMocks: true,
    // A test that loads the whole page (React and every store) afresh takes seconds on a loaded
    // two-core machine; the limits only catch a test that hangs.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
