// One browser and one page server per test file. Every page a file opens is
// watched: nothing may leave the page's origin, the policy may refuse nothing
// (a refused request raises no request event) and no script may fail. A page
// opened by a test is checked and closed when that test ends, so a file's
// pages don't pile up in its browser; one opened by a file's hooks lasts until
// the file ends.
import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import { launchChromium } from './browser.js';
import { openPage, type PageOptions } from './page.js';
import { servePage, type Handler, type PageServer } from './server.js';

export const DIST = process.env.TORVANE_PAGE_DIST ?? '';
if (!DIST) throw new Error('TORVANE_PAGE_DIST names the built page');
/** The page as the test programs embed it, with the loopback HTTP transport. */
export const LOOPBACK_DIST = process.env.TORVANE_LOOPBACK_PAGE_DIST ?? '';

export type OpenedPage = Awaited<ReturnType<typeof openPage>>;

async function checkAndClose(pages: OpenedPage[]): Promise<void> {
  try {
    for (const opened of pages) {
      expect(opened.outside).toEqual([]);
      expect(await opened.violations()).toEqual([]);
      expect(opened.errors).toEqual([]);
    }
  } finally {
    await Promise.all(pages.map((opened) => opened.context.close()));
  }
}

/** `dist` is the build served (the shipped page unless given); `bridge` answers its HTTP transport, for pages opened without the fake. */
export function pageSuite({ dist = DIST, bridge }: { dist?: string; bridge?: Handler } = {}) {
  if (!dist) throw new Error('TORVANE_LOOPBACK_PAGE_DIST names the page built for the test programs');
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  const fileWide: OpenedPage[] = [];
  let testWide: OpenedPage[] | undefined;

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), servePage(dist, { bridge })]);
    // The browser's first page pays for starting its processes: here, within
    // the hook's time, rather than in the first test's.
    const warm = await openPage(browser, server.origin);
    await warm.load();
    await warm.context.close();
  });

  beforeEach(() => {
    testWide = [];
  });

  afterEach(async () => {
    const pages = testWide ?? [];
    testWide = undefined;
    await checkAndClose(pages);
  });

  afterAll(async () => {
    try {
      await checkAndClose(fileWide);
    } finally {
      await browser?.close();
      await server?.close();
    }
  });

  return {
    browser: () => browser!,
    origin: () => server!.origin,
    /** A page with the fake back end; `watch: false` leaves it out of the checks. */
    async open(options: PageOptions = {}, { watch = true } = {}): Promise<OpenedPage> {
      const opened = await openPage(browser!, server!.origin, options);
      if (watch) (testWide ?? fileWide).push(opened);
      return opened;
    },
  };
}
