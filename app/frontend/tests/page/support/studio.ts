// The studio view against the fake back end: records as the studio API
// answers them, a signed-in page with the view open, and the studio requests
// it sent.
import type { Page } from 'playwright-core';
import type { Profile } from '../../../src/lib/snapshot';
import type { Branch, Member, StudioGame, StudioRecord, VersionRecord } from '../../../src/screens/studio/studio';
import type { Outcome } from './fake_backend.js';
import { installed, snapshot } from './fixtures.js';
import type { PageOptions } from './page.js';
import type { OpenedPage, pageSuite } from './suite';

export const ME_EMAIL = 'ada@northwind.example';

export const SIGNED_IN = snapshot({
  account: { email: ME_EMAIL, name: 'Ada Lovelace' },
  games: [installed({ slug: 'ashfall', name: 'Ashfall' })],
});

export function profile(studios: { slug: string; name: string }[] = [{ slug: 'northwind', name: 'Northwind Games' }], platformAdmin = false): Profile {
  return { user: { email: ME_EMAIL, platform_admin: platformAdmin }, studios };
}

export function member(email: string, role: string, name = email.split('@')[0]): Member {
  return { email, name, role, joined_at: '2025-03-05T14:07:00Z' };
}

export function branch(name: string, version: string, fields: Partial<Branch> = {}): Branch {
  return { name, version, access: 'public', protected: name === 'stable', ...fields };
}

export function studioGame(slug: string, name: string, channels: Branch[] = [], visibility = 'public'): StudioGame {
  return { slug, name, visibility, channels };
}

export function version(text: string, platforms: string[], fields: Partial<VersionRecord> = {}): VersionRecord {
  return {
    version: text,
    draft: false,
    created_at: '2025-03-05T14:07:00Z',
    builds: platforms.map((platform) => ({ platform, total_size: 1_250_000_000, uploaded_by: ME_EMAIL })),
    ...fields,
  };
}

export function studioRecord(fields: Partial<StudioRecord> = {}): StudioRecord {
  return {
    slug: 'northwind',
    name: 'Northwind Games',
    your_role: 'owner',
    games: [],
    members: [member(ME_EMAIL, fields.your_role ?? 'owner', 'Ada Lovelace')],
    ...fields,
  };
}

export const ok = (value: unknown): Outcome => ({ value });
export const refused = (error: string): Outcome => ({ error });

export interface StudioOptions extends PageOptions {
  me?: Profile;
  /** Answers by "METHOD path", besides the profile. */
  routes?: Record<string, Outcome>;
  /** Puts the page on a clock the test can move (toasts go after 5000 ms of it). */
  clock?: boolean;
}

/** A signed-in page in the studio view, in English and UTC so that times read the same everywhere. */
export async function openStudio(suite: ReturnType<typeof pageSuite>, options: StudioOptions = {}): Promise<OpenedPage> {
  const { me = profile(), routes = {}, clock = false, ...page } = options;
  const opened = await suite.open({
    locale: 'en-US',
    timezoneId: 'UTC',
    ...page,
    config: { snapshot: SIGNED_IN, ...page.config, studio: { 'GET /api/me': ok(me), ...routes } },
  });
  if (clock) await opened.page.clock.install();
  await opened.load();
  await opened.page.getByRole('button', { name: 'Studio', exact: true }).click();
  return opened;
}

/** Leaves the view and opens it again, which starts it afresh and loads the studio. */
export async function reopenStudio(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('button', { name: 'Studio', exact: true }).click();
}

/** Answers the studio `slug` with the record and shows the view afresh, once the record is in. */
export async function showStudio(opened: OpenedPage, record: StudioRecord, slug = 'northwind'): Promise<void> {
  await opened.fake.route(`GET /api/studios/${slug}`, ok(record));
  await reopenStudio(opened.page);
  // Waited for by hand, since hooks may call this too.
  await opened.page.waitForFunction((name) => document.querySelector('main h1')?.textContent === name, record.name ?? '');
}

/** Waits for the studio heading to read `text`. */
export function studioHeading(page: Page, text: string): Promise<void> {
  return page.locator('main').getByRole('heading', { level: 1, name: text, exact: true }).waitFor();
}

/** Studio requests as "METHOD path", with the body and the expose flag when there are any; the profile is left out. */
export async function studioCalls(opened: OpenedPage): Promise<string[]> {
  return (await opened.fake.calls())
    .filter((call) => call.cmd === 'studio_request' && call.args.path !== '/api/me')
    .map(({ args }) => [`${args.method} ${args.path}`, args.body === null ? '' : ` ${JSON.stringify(args.body)}`, args.expose ? ' expose' : ''].join(''));
}

/** The text of the toast, or null. */
export async function toast(page: Page): Promise<string | null> {
  const shown = page.locator('.toast');
  return (await shown.count()) === 0 ? null : shown.textContent();
}

/**
 * A table's body rows, each as its cells' text with white space folded; a
 * select reads "[its value]", a check box "[x]" or "[ ]".
 */
export function tableRows(page: Page, table: string): Promise<string[][]> {
  return page.locator(`${table} tbody tr`).evaluateAll((rows) =>
    rows.map((row) =>
      [...row.querySelectorAll('td')].map((cell) => {
        const read = (node: Node): string => {
          if (node instanceof HTMLSelectElement) return ` [${node.value}] `;
          if (node instanceof HTMLInputElement && node.type === 'checkbox') return ` [${node.checked ? 'x' : ' '}] `;
          if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? '';
          const text = [...node.childNodes].map(read).join('');
          return node instanceof HTMLElement && getComputedStyle(node).display === 'block' ? ` ${text} ` : text;
        };
        return read(cell).replace(/\s+/g, ' ').trim();
      }),
    ),
  );
}
