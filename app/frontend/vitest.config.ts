import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// unit: pure functions in node. build: the built page's files. page: the built
// page in Chromium, one browser per file; TORVANE_PAGE_DIST names the build.
export default defineConfig({
  test: {
    projects: [
      { test: { name: 'unit', include: ['tests/unit/**/*.test.ts'] } },
      { test: { name: 'build', include: ['tests/build/**/*.test.ts'] } },
      {
        test: {
          name: 'page',
          include: ['tests/page/**/*.test.ts'],
          testTimeout: 20_000,
          hookTimeout: 60_000,
          // One Chromium a core, and never more than the four jobs ctest
          // counts page_browser as (CMakeLists.txt): on two cores, four
          // browsers only made each test wait past its limit for the processor.
          maxWorkers: Math.min(4, availableParallelism()),
        },
      },
    ],
  },
});
