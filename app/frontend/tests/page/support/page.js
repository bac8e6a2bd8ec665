// One page of the built app in a fresh browser context, with the fake back
// end and a watch on everything that leaves the page's origin.
import { installFakeBackend } from './fake_backend.js';

/**
 * @typedef {import('./fake_backend.js').FakeConfig} FakeConfig
 * @typedef {{
 *   config?: FakeConfig,
 *   colorScheme?: 'light' | 'dark',
 *   reducedMotion?: 'reduce' | 'no-preference',
 *   viewport?: { width: number, height: number },
 *   fake?: boolean,
 *   locale?: string,
 *   timezoneId?: string,
 * }} PageOptions
 */

export const WINDOW = { width: 1120, height: 720 };
/** The window's smallest size. */
export const SMALLEST_WINDOW = { width: 820, height: 560 };

/**
 * @param {import('playwright-core').Browser} browser
 * @param {string} origin where the built page is served
 * @param {PageOptions} [options]
 */
export async function openPage(browser, origin, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? WINDOW,
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    locale: options.locale,
    timezoneId: options.timezoneId,
  });
  // Shorter than a test's own limit, so that a failure names the step that waited.
  context.setDefaultTimeout(8000);
  await context.addInitScript(watchPolicy);
  if (options.fake !== false) await context.addInitScript(installFakeBackend, options.config ?? {});
  const page = await context.newPage();
  /** @type {string[]} */
  const outside = [];
  /** @type {string[]} */
  const requests = [];
  /** @type {string[]} */
  const errors = [];
  page.on('request', (request) => {
    const url = request.url();
    requests.push(url);
    if (!url.startsWith(`${origin}/`) && !url.startsWith('data:')) outside.push(url);
  });
  page.on('pageerror', (error) => errors.push(error.message));
  return {
    context,
    page,
    /** Every request the page made. */
    requests,
    /** Requests to anywhere but the page's origin. */
    outside,
    /** Uncaught errors of the page's scripts. */
    errors,
    fake: fakeControl(page),
    /** What the page's policy refused, as "directive address". @returns {Promise<string[]>} */
    violations: () => page.evaluate(() => /** @type {any} */ (window).__violations),
    load: () => page.goto(`${origin}/`),
  };
}

// A request the policy refuses raises no request event; its report does.
function watchPolicy() {
  /** @type {string[]} */
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
  Object.defineProperty(window, '__violations', { value: violations });
}

/** @param {import('playwright-core').Page} page */
function fakeControl(page) {
  /**
   * @param {string} name
   * @param {unknown[]} args
   * @returns {Promise<any>}
   */
  const call = (name, ...args) =>
    page.evaluate(({ name, args }) => /** @type {any} */ (window).__fake[name](...args), { name, args });
  return {
    /** @param {unknown} payload */
    emit: (payload) => call('emit', payload),
    /** @param {unknown} snapshot */
    setSnapshot: (snapshot) => call('setSnapshot', snapshot),
    /** @returns {Promise<{ cmd: string, args: any }[]>} */
    calls: () => call('calls'),
    clearCalls: () => call('clearCalls'),
    /** @returns {Promise<number>} */
    listeners: () => call('listeners'),
    /** @param {string} cmd @param {unknown} value */
    answer: (cmd, value) => call('answer', cmd, value),
    /** @param {string} cmd @param {string} text */
    refuse: (cmd, text) => call('refuse', cmd, text),
    /** @param {string} cmd */
    accept: (cmd) => call('accept', cmd),
    /** @param {string} key "METHOD path" @param {import('./fake_backend.js').Outcome} outcome */
    route: (key, outcome) => call('route', key, outcome),
    /** @param {string} key */
    unroute: (key) => call('unroute', key),
    /** @param {string} cmd */
    hold: (cmd) => call('hold', cmd),
    /** @param {string} cmd */
    release: (cmd) => call('release', cmd),
    /** @returns {Promise<{ cmd: string, args: any }[]>} */
    pending: () => call('pending'),
    /** @param {number} index @param {import('./fake_backend.js').Outcome} [outcome] */
    settle: (index, outcome) => call('settle', index, outcome),
  };
}
