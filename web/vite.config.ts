import { defineConfig } from 'vitest/config';

// One page, one script, one stylesheet: the native build embeds exactly these files,
// so nothing may be split out or inlined into index.html.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    // The microphone image travels inside the script as a data address.
    assetsInlineLimit: 1024 * 1024,
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    unstubGlobals: true,
    reporters: ['default', './tests/summaryReporter.ts'],
  },
});
