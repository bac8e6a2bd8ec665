// The game menu's items and actions, the account menu, and how a context
// menu places itself and answers keys, clicks and the window.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { GameView, JobProgress } from '../../src/lib/snapshot';
import { game, installed, LIBRARY, snapshot } from './support/fixtures.js';
import { menuItems } from './support/read';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

let opened: OpenedPage;
beforeAll(async () => {
  opened = await suite.open({ config: { snapshot: snapshot() } });
  await opened.load();
  await opened.page.waitForFunction(() => (window as unknown as { __fake: { listeners(): number } }).__fake.listeners() === 1);
});

const menu = (page: Page) => page.locator('[role=menu]');
// The menu takes the focus a frame after it shows; keys go to it from then on.
const menuFocused = (page: Page) => page.waitForFunction(() => document.querySelector('[role=menu]')?.contains(document.activeElement) === true);
const focusedItem = (page: Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

async function openFromList(page: Page, name: string, position?: { x: number; y: number }): Promise<void> {
  await closeMenu(page);
  const row = page.locator('nav ul .row', { hasText: name });
  if (position) {
    // A point the mouse cannot reach over the row: the window's edges and beyond.
    await row.evaluate((node, at) => node.dispatchEvent(new MouseEvent('contextmenu', { clientX: at.x, clientY: at.y, bubbles: true, cancelable: true })), position);
  } else {
    await row.click({ button: 'right' });
  }
  await menu(page).waitFor();
  await menuFocused(page);
}

async function closeMenu(page: Page): Promise<void> {
  if ((await menu(page).count()) > 0) {
    await menuFocused(page);
    await page.keyboard.press('Escape');
  }
  await menu(page).waitFor({ state: 'detached' });
}

const busy: JobProgress = { kind: 'update', phase: 'downloading', done_bytes: 1, total_bytes: 2, rate: 10 };
const AFTER_PLAY = ['Open folder', 'Launch options…', 'Verify files', '---', 'Uninstall… (danger)'];

describe('the game menu', () => {
  test.each([
    ['not installed', game(), false, ['Install', 'Hide']],
    ['not installed and hidden', game(), true, ['Install', 'Unhide']],
    ['a first install running', game({ progress: { ...busy, kind: 'install', phase: 'preparing' } }), false, ['Install (disabled)', 'Hide (disabled)']],
    ['no version yet', game({ latest_version: null }), false, ['Install (disabled)', 'Hide']],
    ['no build for its platform', game({ available: false, status: 'unavailable' }), false, ['Install (disabled)', 'Hide']],
    ['installed', installed(), false, ['Play', ...AFTER_PLAY]],
    ['installed, not playable', installed({ can_play: false }), false, AFTER_PLAY],
    ['an update available', installed({ status: 'update_available' }), false, ['Update', 'Play', ...AFTER_PLAY]],
    [
      'running with an update',
      installed({ status: 'update_available', running: true }),
      false,
      ['Update (disabled)', 'Close game', 'Open folder', 'Launch options…', 'Verify files (disabled)', '---', 'Uninstall… (danger) (disabled)'],
    ],
    ['closing', installed({ running: true, closing_since: 1 }), false, ['Force close (danger)', 'Open folder', 'Launch options…', 'Verify files (disabled)', '---', 'Uninstall… (danger) (disabled)']],
    [
      'a job running',
      installed({ status: 'update_available', progress: busy }),
      false,
      ['Update (disabled)', 'Play', 'Open folder', 'Launch options…', 'Verify files (disabled)', '---', 'Uninstall… (danger) (disabled)'],
    ],
  ] as [string, GameView, boolean, string[]][])('from the list, %s: %j', async (_case, shown, hidden, items) => {
    const { page, fake } = opened;
    const target = { ...shown, slug: 'target', name: 'Target' };
    await fake.emit(snapshot({ games: [target], settings: { ...snapshot().settings, hidden: hidden ? ['target'] : [] } }));
    if (hidden) await page.getByRole('button', { name: 'Hidden (1)' }).click();
    await openFromList(page, 'Target');
    expect(await menuItems(page)).toEqual(items);
    await closeMenu(page);
    if (hidden) await page.getByRole('button', { name: 'Hidden (1)' }).click();
  });

  test.each([
    ['installed', installed({ name: 'Target' }), AFTER_PLAY],
    ['with an update', installed({ name: 'Target', status: 'update_available' }), AFTER_PLAY],
    ['running', installed({ name: 'Target', running: true }), ['Close game', ...AFTER_PLAY.slice(0, 2), 'Verify files (disabled)', '---', 'Uninstall… (danger) (disabled)']],
  ])('from the game page, %s: never Update or Play', async (_case, shown, items) => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [shown] }));
    await page.getByRole('button', { name: 'More options' }).click();
    await menu(page).waitFor();
    await menuFocused(page);
    expect(await menuItems(page)).toEqual(items);
    await closeMenu(page);
  });

  test.each([
    ['Hide', game({ slug: 'g', name: 'G' }), { cmd: 'set_hidden', args: { slug: 'g', hidden: true } }],
    ['Install', game({ slug: 'g', name: 'G' }), { cmd: 'install', args: { slug: 'g', library: null } }],
    ['Update', installed({ slug: 'g', name: 'G', status: 'update_available' }), { cmd: 'update', args: { slug: 'g' } }],
    ['Play', installed({ slug: 'g', name: 'G' }), { cmd: 'play', args: { slug: 'g' } }],
    ['Close game', installed({ slug: 'g', name: 'G', running: true }), { cmd: 'close_game', args: { slug: 'g' } }],
    ['Force close', installed({ slug: 'g', name: 'G', running: true, closing_since: 1 }), { cmd: 'force_close_game', args: { slug: 'g' } }],
    ['Open folder', installed({ slug: 'g', name: 'G' }), { cmd: 'open_folder', args: { slug: 'g' } }],
    ['Verify files', installed({ slug: 'g', name: 'G' }), { cmd: 'repair', args: { slug: 'g' } }],
  ])('"%s" sends its command; a refusal shows in the toast as it came', async (label, shown, call) => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [shown] }));
    await fake.refuse(call.cmd, `${label} refused.`);
    await fake.clearCalls();
    await openFromList(page, 'G');
    await page.getByRole('menuitem', { name: label, exact: true }).click();
    expect(await menu(page).count()).toBe(0);
    await expect.poll(() => fake.calls()).toEqual([call]);
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(`${label} refused.`);
    await fake.accept(call.cmd);
  });

  test('with two libraries Install opens the library choice, whose choice is sent', async () => {
    const { page, fake } = opened;
    const other = '/mnt/games';
    const libraries = [
      { path: LIBRARY, default: true, available: true, free_bytes: 1e12, games: 0 },
      { path: other, default: false, available: true, free_bytes: 1e12, games: 0 },
    ];
    await fake.emit(snapshot({ games: [game({ slug: 'g', name: 'G' })], libraries }));
    await fake.clearCalls();
    await openFromList(page, 'G');
    await page.getByRole('menuitem', { name: 'Install' }).click();
    const dialog = page.getByRole('dialog', { name: 'Install G' });
    await dialog.waitFor();
    expect(await fake.calls()).toEqual([]);
    await dialog.getByRole('radio', { name: other }).check();
    await dialog.getByRole('button', { name: 'Install' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'install', args: { slug: 'g', library: other } }]);
  });

  test('the open menu follows each snapshot: a job that starts disables its items', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G' })] }));
    await openFromList(page, 'G');
    expect(await menuItems(page)).toContain('Verify files');
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G', progress: busy })] }));
    await expect.poll(() => menuItems(page)).toContain('Verify files (disabled)');
    // A menu whose game leaves the snapshot goes with it, and comes back with it.
    await fake.emit(snapshot({ games: [installed({ slug: 'other', name: 'Other' })] }));
    await menu(page).waitFor({ state: 'detached' });
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G' })] }));
    await menu(page).waitFor();
    await closeMenu(page);
  });

  test('the uninstall dialog sends the choice, and leaves with its game and comes back with it', async () => {
    const { page, fake } = opened;
    const shown = snapshot({ games: [installed({ slug: 'g', name: 'G' })] });
    await fake.emit(shown);
    await openFromList(page, 'G');
    await page.getByRole('menuitem', { name: 'Uninstall…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Uninstall G?' });
    await dialog.waitFor();
    await fake.emit(snapshot({ games: [] }));
    await dialog.waitFor({ state: 'detached' });
    await fake.emit(shown);
    await dialog.waitFor();
    await fake.clearCalls();
    await dialog.getByRole('button', { name: 'Uninstall' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'uninstall', args: { slug: 'g', deleteExtras: false } }]);
  });

  test('the launch options dialog is a wide modal one that Escape asks to close', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G' })] }));
    await openFromList(page, 'G');
    await page.getByRole('menuitem', { name: 'Launch options…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Launch options for G' });
    await dialog.waitFor();
    expect(await dialog.evaluate((node) => [node.matches(':modal'), node.querySelector('h2')?.textContent, node.classList.contains('wide')])).toEqual([
      true,
      'Launch options for G',
      true,
    ]);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

describe('a context menu', () => {
  const MENU_WIDTH = () => opened.page.locator('[role=menu]').evaluate((node) => node.getBoundingClientRect().toJSON() as DOMRect);

  test.each([
    ['where it was opened', { x: 300, y: 200 }, () => [300, 200]],
    ['8 pixels inside the right and bottom edges', { x: 1119, y: 719 }, (box: DOMRect) => [1120 - box.width - 8, 720 - box.height - 8]],
    ['not moved when opened left of or above the window', { x: -40, y: -30 }, () => [-40, -30]],
  ])('is placed %s', async (_case, at, expected) => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G' })] }));
    await openFromList(page, 'G', at);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[role=menu]')!).visibility === 'visible');
    const box = await MENU_WIDTH();
    expect([box.left, box.top]).toEqual(expected(box));
    await closeMenu(page);
  });

  test('focuses the first enabled item, and the arrow keys wrap past disabled ones', async () => {
    const { page, fake } = opened;
    // Update disabled (running), then Close game, Open folder, Launch options…; Verify and Uninstall disabled.
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G', running: true, status: 'update_available' })] }));
    await openFromList(page, 'G');
    await expect.poll(() => focusedItem(page)).toBe('Close game');
    const steps: [string, string][] = [
      ['ArrowDown', 'Open folder'],
      ['ArrowDown', 'Launch options…'],
      ['ArrowDown', 'Close game'],
      ['ArrowUp', 'Launch options…'],
      ['ArrowUp', 'Open folder'],
    ];
    for (const [key, item] of steps) {
      await page.keyboard.press(key);
      expect(await focusedItem(page)).toBe(item);
    }
    await page.keyboard.press('Home');
    expect(await focusedItem(page)).toBe('Open folder');
  });

  // A stray Enter, or a key meant for the page, must not end the game by force.
  test.each([
    ['the list', (page: Page) => openFromList(page, 'G')],
    ['the game page', async (page: Page) => {
      await closeMenu(page);
      await page.getByRole('button', { name: 'More options for G' }).click();
      await menuFocused(page);
    }],
  ])('opened from %s while the game closes, focuses the first enabled item that is not a danger one', async (_case, open) => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G', running: true, closing_since: Date.now() - 6000 })] }));
    await page.locator('nav ul .row', { hasText: 'G' }).click();
    await open(page);
    expect((await menuItems(page))[0]).toBe('Force close (danger)');
    await expect.poll(() => focusedItem(page)).toBe('Open folder');
    await page.keyboard.press('ArrowUp');
    expect(await focusedItem(page)).toBe('Force close');
    await closeMenu(page);
  });

  test.each([
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['Tab', (page: Page) => page.keyboard.press('Tab')],
    ['a click outside', (page: Page) => page.mouse.click(700, 400)],
    ['a resized window', (page: Page) => page.setViewportSize({ width: 1100, height: 700 })],
    ['the window losing focus', (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
  ])('closes on %s', async (_case, act) => {
    const { page, fake } = opened;
    await page.setViewportSize({ width: 1120, height: 720 });
    await fake.emit(snapshot({ games: [installed({ slug: 'g', name: 'G' })] }));
    await openFromList(page, 'G');
    await act(page);
    await menu(page).waitFor({ state: 'detached' });
  });
});

describe('the account menu', () => {
  test('opens beside the account button and sends its commands', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ account: { email: 'ada@example.com', name: 'Ada' } }));
    const button = page.locator('nav .account');
    await expect.poll(() => button.textContent()).toContain('Ada');
    const anchor = await button.evaluate((node) => node.getBoundingClientRect().toJSON() as DOMRect);
    await button.click();
    await menu(page).waitFor();
    expect(await menuItems(page)).toEqual(['Sign-in methods…', '---', 'Sign out']);
    const box = await menu(page).evaluate((node) => node.getBoundingClientRect().toJSON() as DOMRect);
    expect([box.left, box.top]).toEqual([anchor.left + 16, Math.min(anchor.top - 160, 720 - box.height - 8)]);

    await fake.clearCalls();
    await page.getByRole('menuitem', { name: 'Sign-in methods…' }).click();
    await button.click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await expect.poll(() => fake.calls()).toEqual([
      { cmd: 'open_url', args: { url: 'https://catalogue.torvane.example/account' } },
      { cmd: 'sign_out', args: {} },
    ]);
  });
});
