// One browser and one page server per test file. Every page a file opens is
// watched: at the end nothing may have left the page's origin, the policy may
// have refused nothing (a refused request raises no request event) and no
// script may have failed.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { launchChromium } from './browser.js';
import { openPage, type PageOptions } from './page.js';
import { servePage, type Handler, type PageServer } from './server.js';

export const DIST = process.env.TORVANE_PAGE_DIST ?? '';
if (!DIST) throw new Error('TORVANE_PAGE_DIST names the built page');
/** The page as the test programs embed it, with the loopback HTTP transport. */
export const LOOPBACK_DIST = process.env.TORVANE_LOOPBACK_PAGE_DIST ?? '';

export type OpenedPage = Awaited<ReturnType<typeof openPage>>;

/** `dist` is the build served (the shipped page unless given); `bridge` answers its HTTP transport, for pages opened without the fake. */
export function pageSuite({ dist = DIST, bridge }: { dist?: string; bridge?: Handler } = {}) {
  if (!dist) throw new Error('TORVANE_LOOPBACK_PAGE_DIST names the page built for the test programs');
  let browser: Browser | undefined;
  let server: PageServer | undefined;
  const watched: OpenedPage[] = [];

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), servePage(dist, { bridge })]);
  });

  afterAll(async () => {
    try {
      for (const opened of watched) {
        expect(opened.outside).toEqual([]);
        expect(await opened.violations()).toEqual([]);
        expect(opened.errors).toEqual([]);
      }
    } finally {
      await browser?.close();
      await server?.close();
    }
  });

  return {
    browser: () => browser!,
    origin: () => server!.origin,
    /** A page with the fake back end; `watch: false` leaves it out of the final checks. */
    async open(options: PageOptions = {}, { watch = true } = {}): Promise<OpenedPage> {
      const opened = await openPage(browser!, server!.origin, options);
      if (watch) watched.push(opened);
      return opened;
    },
  };
}
