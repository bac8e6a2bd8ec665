// The sidebar: groups, hidden games and search; which game the main area
// shows; the row badges; the keyboard; the foot. One loaded page per block,
// each row of a table pushing its snapshot into it.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { GameView, JobProgress } from '../../src/lib/snapshot';
import { catalogue, game, installed, snapshot } from './support/fixtures.js';
import { footButtons, mainText, mainTitle, offlineLine, rowNames, sidebarList } from './support/read';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

async function loaded(config = {}): Promise<OpenedPage> {
  const opened = await suite.open({ config: { snapshot: snapshot(), ...config } });
  await opened.load();
  await opened.page.waitForFunction(() => (window as unknown as { __fake: { listeners(): number } }).__fake.listeners() === 1);
  return opened;
}

const search = (page: Page) => page.getByRole('searchbox', { name: 'Search games' });
const focusedIsSearch = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Search games');

describe('groups, hidden games and search', () => {
  const games = [
    installed({ slug: 'a-one', name: 'Alpha' }),
    game({ slug: 'b-two', name: 'Bravo' }),
    game({ slug: 'c-three', name: 'Charlie' }),
    installed({ slug: 'd-four', name: 'Delta' }),
    game({ slug: 'e-five', name: 'Echo', progress: { kind: 'install', phase: 'preparing', done_bytes: 0, total_bytes: 0, rate: null } }),
    game({ slug: 'Odd-Slug', name: 'Foxtrot' }),
  ];
  const base = snapshot({ games, settings: { ...snapshot().settings, hidden: ['c-three', 'd-four', 'e-five'] } });
  let opened: OpenedPage;

  beforeAll(async () => {
    opened = await loaded({ snapshot: base });
  });

  test('installed games and first installs come first, hidden ones are folded away', async () => {
    const { page } = opened;
    expect(await sidebarList(page)).toEqual([
      '# Installed',
      'Alpha | 1.0.0 [active]',
      'Delta | 1.0.0',
      'Echo | Working [accent]',
      '# Not installed',
      'Bravo | ',
      'Foxtrot | ',
      '# Hidden (1)',
    ]);
    const toggle = page.getByRole('button', { name: 'Hidden (1)' });
    expect(await toggle.getAttribute('aria-expanded')).toBe('false');
    await toggle.click();
    expect(await toggle.getAttribute('aria-expanded')).toBe('true');
    expect(await toggle.locator('svg').getAttribute('class')).toContain('open');
    expect((await sidebarList(page)).slice(-2)).toEqual(['# Hidden (1)', 'Charlie | ']);
    await toggle.click();
    expect(await sidebarList(page)).not.toContain('Charlie | ');
  });

  test.each([
    ['CHAR', ['# Hidden', 'Charlie | ']],
    ['  ALPHA ', ['# Installed', 'Alpha | 1.0.0 [active]']],
    ['b-tw', ['# Not installed', 'Bravo | ']],
    ['a', ['# Installed', 'Alpha | 1.0.0 [active]', 'Delta | 1.0.0', '# Not installed', 'Bravo | ', '# Hidden', 'Charlie | ']],
    ['odd-slug', ['No games match “odd-slug”.']],
    ['  Zulu  ', ['No games match “Zulu”.']],
    ['   ', ['# Installed', 'Alpha | 1.0.0 [active]', 'Delta | 1.0.0', 'Echo | Working [accent]', '# Not installed', 'Bravo | ', 'Foxtrot | ', '# Hidden (1)']],
  ])('the search "%s" lists %j', async (query, list) => {
    const { page } = opened;
    await search(page).fill(query);
    expect(await sidebarList(page)).toEqual(list);
    // Searching never changes the game shown.
    expect(await page.locator('main h1').innerText()).toBe('Alpha');
  });

  test('the clear button and Escape empty the search; Enter shows the first game listed', async () => {
    const { page } = opened;
    await search(page).fill('rav');
    await page.getByRole('button', { name: 'Clear search' }).click();
    expect(await search(page).inputValue()).toBe('');
    expect(await focusedIsSearch(page)).toBe(true);
    expect(await page.getByRole('button', { name: 'Clear search' }).count()).toBe(0);

    await search(page).fill('rav');
    await search(page).press('Escape');
    expect(await search(page).inputValue()).toBe('');
    expect(await focusedIsSearch(page)).toBe(false);

    await search(page).fill('FOX');
    await search(page).press('Enter');
    expect(await page.locator('main h1').innerText()).toBe('Foxtrot');
    await search(page).fill('');
    expect(await sidebarList(page)).toContain('Foxtrot |  [active]');
  });

  test('"/" outside fields and Ctrl+K anywhere put the focus into the search with its text selected', async () => {
    const { page } = opened;
    await search(page).fill('lph');
    await page.locator('main').click();
    await page.keyboard.press('/');
    expect(await focusedIsSearch(page)).toBe(true);
    const selection = () => page.evaluate(() => [(document.activeElement as HTMLInputElement).selectionStart, (document.activeElement as HTMLInputElement).selectionEnd]);
    expect(await selection()).toEqual([0, 3]);
    // In the search field "/" is typed.
    await page.keyboard.press('End');
    await page.keyboard.type('/');
    expect(await search(page).inputValue()).toBe('lph/');

    // Another field on the page keeps its "/", and Ctrl+K works there too.
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'other';
      document.querySelector('main')!.append(field);
    });
    await page.locator('#other').click();
    await page.keyboard.type('a/b');
    expect(await page.locator('#other').inputValue()).toBe('a/b');
    await page.keyboard.press('Control+k');
    expect(await focusedIsSearch(page)).toBe(true);
    expect(await selection()).toEqual([0, 4]);
    await page.evaluate(() => document.getElementById('other')!.remove());
    await search(page).fill('');
  });
});

describe('the game the main area shows', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await loaded();
  });

  const hiddenAll = (games: GameView[]) => snapshot({ games, settings: { ...snapshot().settings, hidden: games.map((g) => g.slug) } });
  test.each([
    ['the first installed game', snapshot({ games: [game({ slug: 'a', name: 'A' }), installed({ slug: 'b', name: 'B' })] }), null, 'B', ['B']],
    ['else the first not installed', snapshot({ games: [game({ slug: 'a', name: 'A' }), game({ slug: 'b', name: 'B' })] }), null, 'A', ['A']],
    // Its row stays folded away in the Hidden group.
    ['else the first of the snapshot, hidden or not', hiddenAll([game({ slug: 'a', name: 'A' }), game({ slug: 'b', name: 'B' })]), null, 'A', []],
    ['the chosen game', snapshot({ games: [installed({ slug: 'a', name: 'A' }), game({ slug: 'b', name: 'B' })] }), 'B', 'B', ['B']],
    ['the automatic choice once the chosen game has left', snapshot({ games: [game({ slug: 'c', name: 'C' }), installed({ slug: 'a', name: 'A' })] }), null, 'A', ['A']],
  ])('%s', async (_case, pushed, click, shown, active) => {
    const { page, fake } = opened;
    await fake.emit(pushed);
    if (click) await page.locator('nav ul .row', { hasText: click }).click();
    await expect.poll(() => page.locator('main h1').innerText()).toBe(shown);
    expect(await page.locator('nav .row.active .title').allTextContents()).toEqual(active);
  });
});

describe('row badges', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await loaded();
  });

  const job = (phase: JobProgress['phase'], done_bytes: number, total_bytes: number): JobProgress => ({ kind: 'update', phase, done_bytes, total_bytes, rate: 1000 });
  test.each([
    [{ progress: job('downloading', 420, 1000) }, '42%', true],
    [{ progress: job('building', 999, 1000) }, '99%', true],
    [{ progress: job('downloading', 0, 0) }, '0%', true],
    [{ progress: job('preparing', 0, 0) }, 'Working', true],
    [{ progress: job('verifying', 500, 1000) }, 'Working', true],
    [{ progress: job('applying', 1, 2) }, 'Working', true],
    [{ progress: job('downloading', 1, 4), running: true, status: 'update_available' }, '25%', true],
    [{ running: true, closing_since: 1_700_000_000_000 }, 'Closing', false],
    [{ running: true, status: 'update_available' }, 'Playing', false],
    [{ status: 'update_available' }, 'Update', true],
    [{ status: 'staged' }, 'Ready', true],
    [{ status: 'error' }, 'Failed', false],
    [{ status: 'not_installed', install_dir: null }, '', false],
    [{ status: 'unavailable', install_dir: null }, 'Not available', false],
    [{ status: 'up_to_date', installed_version: '1.2.3' }, '1.2.3', false],
    [{ status: 'up_to_date', installed_version: null }, '', false],
  ] as [Partial<GameView>, string, boolean][])('%j reads "%s"', async (fields, text, accent) => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'Game', ...fields })] }));
    const badge = page.locator('nav ul .row .state');
    await expect.poll(() => badge.textContent()).toBe(text);
    expect(await badge.evaluate((node) => node.classList.contains('accent'))).toBe(accent);
  });

  test('a long name is cut with an ellipsis while the badge stays whole', async () => {
    const { page, fake } = opened;
    const name = 'An Exceedingly Long Game Name That Cannot Fit In The Sidebar';
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name, status: 'update_available' })] }));
    const sizes = await page.locator('nav .row').first().evaluate((row) => {
      const title = row.querySelector('.title')!;
      const state = row.querySelector('.state')!;
      return { cut: title.scrollWidth > title.clientWidth, ellipsis: getComputedStyle(title).textOverflow, whole: state.scrollWidth <= state.clientWidth };
    });
    expect(sizes).toEqual({ cut: true, ellipsis: 'ellipsis', whole: true });
  });
});

describe('a long list', () => {
  // The list as the first frame with games has it: taken when its rows first appear.
  function recordFirstList(): void {
    const watch = new MutationObserver(() => {
      const list = document.querySelector('nav ul');
      if (!list?.querySelector('.row')) return;
      watch.disconnect();
      const names = Array.from(list.querySelectorAll('.row .title'), (title) => title.textContent);
      (window as unknown as { __firstList: unknown }).__firstList = { names, height: list.scrollHeight };
    });
    watch.observe(document, { childList: true, subtree: true });
  }

  test('the first frame lists the rows in view first, in a list as tall as the whole one', async () => {
    const games = catalogue(300);
    const { page, load } = await suite.open({ config: { snapshot: snapshot({ games }) } });
    await page.addInitScript(recordFirstList);
    await load();
    await expect.poll(async () => (await rowNames(page)).length).toBe(games.length);
    const first = await page.evaluate(() => (window as unknown as { __firstList: { names: string[]; height: number } }).__firstList);
    const names = await rowNames(page);
    expect(first.names.length).toBeGreaterThan(10);
    expect(first.names.length).toBeLessThan(60);
    expect(first.names).toEqual(names.slice(0, first.names.length));
    expect(first.height).toBe(await page.locator('nav ul').evaluate((list) => list.scrollHeight));
    expect(await page.locator('nav ul .unlisted').count()).toBe(0);
  });
});

describe('the main area', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await loaded();
  });

  const offline = 'Can’t reach the update server.';
  test.each([
    ['no games yet', snapshot(), 'No games yet Games show up here as soon as they\'re published to https://catalogue.torvane.example.'],
    ['nothing while the first check runs', snapshot({ checking: true }), ''],
    ['no connection', snapshot({ server_error: offline }), `No connection ${offline} The launcher is looking for it at https://catalogue.torvane.example. Change the server address`],
    ['no connection while checking too', snapshot({ server_error: offline, checking: true }), `No connection ${offline} The launcher is looking for it at https://catalogue.torvane.example. Change the server address`],
  ])('%s', async (_case, pushed, text) => {
    const { page, fake } = opened;
    await fake.emit(pushed);
    await expect.poll(() => mainText(page)).toBe(text);
  });

  test('the game, with the offline line', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ server_error: offline, games: [installed({ name: 'Kept' })] }));
    await expect.poll(() => mainTitle(page)).toBe('Kept');
    expect(await offlineLine(page)).toBe(`${offline} Showing what's installed.`);
  });

  test('the settings view comes first, keeps the offline line, and the way back is a game row', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ server_error: offline }));
    await page.getByRole('button', { name: 'Change the server address' }).click();
    expect(await mainTitle(page)).toBe('Settings');
    expect(await page.locator('nav .settings.active').innerText()).toBe('Settings');
    await fake.emit(snapshot({ server_error: offline, games: [installed({ name: 'Kept' })] }));
    await expect.poll(() => offlineLine(page)).toBe(`${offline} Showing what's installed.`);
    expect(await mainTitle(page)).toBe('Settings');
    await page.locator('nav .row', { hasText: 'Kept' }).click();
    expect(await mainTitle(page)).toBe('Kept');
    expect(await offlineLine(page)).toBe(`${offline} Showing what's installed.`);
    expect(await page.locator('nav .settings.active').count()).toBe(0);
  });
});

describe('the foot and the studio profile', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await loaded({ answers: { studio_request: { user: { email: 'ada@example.com', platform_admin: false }, studios: [{ slug: 's', name: 'S' }] } } });
  });

  const account = (name: string, email: string) => snapshot({ account: { name, email }, games: [installed({ name: 'G' })] });
  const PROFILE = { cmd: 'studio_request', args: { method: 'GET', path: '/api/me', body: null, expose: false } };

  test('signed out: the sign-in button and Settings', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot());
    await expect.poll(() => footButtons(page)).toEqual(['Sign in Betas and playtests', 'Settings']);
    expect(await page.locator('nav .avatar.out svg').count()).toBe(1);
  });

  test('signing in asks for the profile once; with a studio the Studio button shows', async () => {
    const { page, fake } = opened;
    await fake.clearCalls();
    await fake.emit(account('zoë', 'zoe@example.com'));
    await fake.emit(account('zoë', 'zoe@example.com'));
    await expect.poll(() => footButtons(page)).toEqual(['Z zoë zoe@example.com', 'Studio', 'Settings']);
    expect(await fake.calls()).toEqual([PROFILE]);
    await page.getByRole('button', { name: 'Studio' }).click();
    // The fake answers every studio request with the profile, which names no role.
    await expect.poll(() => mainText(page)).toContain("You're a visitor here.");
    expect(await page.locator('nav .settings.active').innerText()).toBe('Studio');
  });

  test('an account without a name shows its address; a refused profile hides the studio and leaves its view', async () => {
    const { page, fake } = opened;
    await fake.refuse('studio_request', 'Sign in first.');
    await fake.emit(account('', 'émile@example.com'));
    await expect.poll(() => footButtons(page)).toEqual(['É émile@example.com émile@example.com', 'Settings']);
    expect(await mainTitle(page)).toBe('G');
    await fake.accept('studio_request');
  });

  test('a platform administrator without studios has the studio too; signing out drops it without a request', async () => {
    const { page, fake } = opened;
    await fake.answer('studio_request', { user: { email: 'root@example.com', platform_admin: true }, studios: [] });
    await fake.emit(account('Root', 'root@example.com'));
    await expect.poll(() => footButtons(page)).toEqual(['R Root root@example.com', 'Studio', 'Settings']);
    await fake.clearCalls();
    await fake.emit(snapshot({ games: [installed({ name: 'G' })] }));
    await expect.poll(() => footButtons(page)).toEqual(['Sign in Betas and playtests', 'Settings']);
    expect(await fake.calls()).toEqual([]);
  });

  test('of overlapping profile requests only the newest answer counts', async () => {
    const { page, fake } = opened;
    await fake.hold('studio_request');
    await fake.emit(account('First', 'first@example.com'));
    await fake.emit(account('Second', 'second@example.com'));
    await expect.poll(() => fake.pending()).toHaveLength(2);
    await fake.settle(1, { value: { user: { email: 'second@example.com' }, studios: [] } });
    await fake.settle(0, { value: { user: { email: 'first@example.com' }, studios: [{ slug: 's', name: 'S' }] } });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
    expect(await footButtons(page)).toEqual(['S Second second@example.com', 'Settings']);
    await fake.release('studio_request');
  });

  test('a pending sign-in shows its code in the sign-in dialog until the prompt goes', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ sign_in: { code: 'WXYZ-1234', url: 'https://catalogue.torvane.example/device?code=WXYZ-1234' } }));
    const dialog = page.getByRole('dialog', { name: 'Continue in your browser' });
    await dialog.waitFor();
    expect(await dialog.locator('.code').innerText()).toBe('WXYZ-1234');
    await fake.emit(snapshot());
    await dialog.waitFor({ state: 'detached' });
  });

  test('a ready launcher update offers the restart', async () => {
    const { page, fake } = opened;
    const ready = snapshot();
    ready.launcher_update = { ...ready.launcher_update, phase: 'ready', version: '0.2.0' };
    await fake.emit(ready);
    await expect.poll(() => footButtons(page)).toEqual(['Sign in Betas and playtests', 'Torvane 0.2.0 is ready. Restart to update', 'Settings']);
    expect(await page.locator('nav .restart span').innerText()).toBe('Restart to update');
    await fake.clearCalls();
    await page.locator('nav .restart').click();
    expect(await fake.calls()).toEqual([{ cmd: 'install_launcher_update', args: {} }]);
  });

  test('a long address in the account button is cut with an ellipsis', async () => {
    const { page, fake } = opened;
    await fake.emit(account('Ada', 'a.very.long.address.that.will.not.fit@subdomain.example.com'));
    const email = page.locator('nav .account .email');
    await email.waitFor();
    expect(await email.evaluate((node) => node.scrollWidth > node.clientWidth && getComputedStyle(node).textOverflow === 'ellipsis')).toBe(true);
    expect(await rowNames(page)).toEqual(['G']);
  });
});
