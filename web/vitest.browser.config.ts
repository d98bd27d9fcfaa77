import { defineConfig } from 'vitest/config';

// The built page in Debian's chromium; `npm run build` must have run first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    reporters: ['verbose', './tests/summaryReporter.ts'],
  },
});
