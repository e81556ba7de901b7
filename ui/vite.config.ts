/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The window shell embeds dist/ as its asset table: one module, one style
// sheet, both under /assets/ with a content hash.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The whole front-end is one module on purpose: the executable embeds it and
    // serves it from memory, so there is no download to split. Warn only past
    // twice today's size (about 500 kB).
    chunkSizeWarningLimit: 1000,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    unstubGlobals: true,
    // Bounds for a loaded machine, not timing checks.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Vitest leaves one core idle by default: on 2 cores that is one worker for
    // 31 files, each paying its own jsdom set-up.
    maxWorkers: "100%",
  },
});
