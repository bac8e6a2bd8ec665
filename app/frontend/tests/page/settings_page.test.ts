// The settings page: when the form counts as edited, what a save sends, the
// saved note on the page's clock, the catalogue check, the library rows and
// the launcher's own update. One loaded page; the page is opened afresh where
// a case needs the form's first copy of the settings.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { LauncherUpdateStatus, LibraryView, Settings, Snapshot } from '../../src/lib/snapshot';
import { installed, LIBRARY, snapshot } from './support/fixtures.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const START = 1_700_000_000_000;
const NOW = START + 1000;

let opened: OpenedPage;
beforeAll(async () => {
  opened = await suite.open({ config: { snapshot: shown() } });
  // Paused before the load, so however long the load takes the page starts at NOW.
  await opened.page.clock.install({ time: START });
  await opened.page.clock.pauseAt(NOW);
  await opened.load();
  await opened.page.waitForFunction(() => (window as unknown as { __fake: { listeners(): number } }).__fake.listeners() === 1);
});

/** A snapshot with one game, so that the sidebar always has a way out of the settings. */
function shown(fields: Partial<Snapshot> = {}, settings: Partial<Settings> = {}): Snapshot {
  const base = snapshot();
  return snapshot({
    games: [installed({ slug: 'g', name: 'G' })],
    last_checked_ms: NOW - 2000,
    ...fields,
    settings: {
      ...base.settings,
      libraries: [LIBRARY, '/mnt/games'],
      launch_commands: { g: 'gamemoderun %command%' },
      hidden: ['other'],
      ...settings,
    },
  });
}

/** Shows the settings page made afresh from this snapshot. */
async function reopen(page: Page, pushed: Snapshot = shown()): Promise<void> {
  await opened.fake.emit(pushed);
  await page.locator('nav ul .row .title', { hasText: /^G$/ }).click();
  await page.locator('nav .settings', { hasText: 'Settings' }).click();
  await page.locator('main h1', { hasText: 'Settings' }).waitFor();
}

const save = (page: Page) => page.getByRole('button', { name: 'Save settings' });
const address = (page: Page) => page.getByRole('textbox', { name: 'Server address' });
const slider = (page: Page) => page.getByRole('slider');
const autoDownload = (page: Page) => page.getByRole('checkbox', { name: /Download updates automatically/ });
const saved = async (page: Page) => (await page.locator('main .saved').count()) > 0;
const toast = (page: Page) => page.locator('.toast').innerText();

describe('the form', () => {
  test('a fresh page has nothing to save; moving the slider away and back leaves it so', async () => {
    const { page } = opened;
    await reopen(page);
    expect(await save(page).isDisabled()).toBe(true);
    const caption = page.locator('main label', { has: slider(page) }).locator('.name');
    expect(await caption.innerText()).toBe('Check for updates every 60 seconds');
    expect(await slider(page).evaluate((input: HTMLInputElement) => [input.min, input.max, input.step])).toEqual(['30', '120', '15']);
    await slider(page).focus();
    await page.keyboard.press('ArrowRight');
    expect(await caption.innerText()).toBe('Check for updates every 75 seconds');
    expect(await save(page).isEnabled()).toBe(true);
    await page.keyboard.press('ArrowLeft');
    expect(await caption.innerText()).toBe('Check for updates every 60 seconds');
    expect(await save(page).isDisabled()).toBe(true);
  });

  test.each([
    ['an address typed', true, async (page: Page) => address(page).fill('https://other.example')],
    [
      'an address typed and typed back',
      false,
      async (page: Page) => {
        await address(page).fill('https://other.example');
        await address(page).fill('https://catalogue.torvane.example');
      },
    ],
    ['automatic downloads turned off', true, async (page: Page) => autoDownload(page).uncheck()],
    [
      'automatic downloads turned off and on',
      false,
      async (page: Page) => {
        await autoDownload(page).uncheck();
        await autoDownload(page).check();
      },
    ],
    ['libraries and hidden games changed elsewhere', false, async () => opened.fake.emit(shown({}, { libraries: ['/elsewhere'], hidden: [] }))],
    ['a launch command changed elsewhere', true, async () => opened.fake.emit(shown({}, { launch_commands: { g: 'umu-run %command%' } }))],
    ['the address stored differently', true, async () => opened.fake.emit(shown({}, { api_url: 'https://catalogue.torvane.example/x' }))],
  ] as [string, boolean, (page: Page) => Promise<unknown>][])('%s: edited %s', async (_case, edited, act) => {
    const { page } = opened;
    await reopen(page);
    await act(page);
    await expect.poll(() => save(page).isEnabled()).toBe(edited);
  });

  test('a save sends the whole form: the edits as typed, everything else as the page opened with it', async () => {
    const { page, fake } = opened;
    await reopen(page);
    await address(page).fill('  https://games.example.com/ ');
    await slider(page).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await autoDownload(page).uncheck();
    // Changes that come meanwhile through their own commands are not sent back.
    await fake.emit(shown({}, { libraries: ['/elsewhere'], launch_commands: {}, hidden: [] }));
    await fake.clearCalls();
    await save(page).click();
    const calls = await fake.calls();
    expect(calls.map((call) => JSON.stringify(call.args))).toEqual([
      JSON.stringify({
        settings: {
          api_url: '  https://games.example.com/ ',
          libraries: [LIBRARY, '/mnt/games'],
          check_interval_secs: 90,
          auto_download: false,
          launch_commands: { g: 'gamemoderun %command%' },
          hidden: ['other'],
        },
      }),
    ]);
    expect(calls[0].cmd).toBe('save_settings');
    // The back end stores the address trimmed: the form still differs.
    await fake.emit(shown({}, { api_url: 'https://games.example.com', check_interval_secs: 90, auto_download: false }));
    expect(await save(page).isEnabled()).toBe(true);
  });

  test('Enter in the address saves while there is something to save, and only then', async () => {
    const { page, fake } = opened;
    await reopen(page);
    await fake.clearCalls();
    await address(page).press('Enter');
    expect(await fake.calls()).toEqual([]);
    await address(page).fill('https://other.example');
    await address(page).press('Enter');
    await expect.poll(async () => (await fake.calls()).map((call) => call.cmd)).toEqual(['save_settings']);
  });

  test('the bridge refuses a save whose settings are the form\'s state rather than plain data, at once', async () => {
    const refusal = await opened.page.evaluate(() =>
      (window as unknown as { __TORVANE_BRIDGE__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__TORVANE_BRIDGE__
        .invoke('save_settings', { settings: { libraries: new Proxy(['/games'], {}) } })
        .then(() => 'answered', (error: unknown) => String(error)),
    );
    expect(refusal).toMatch(/^invalid args for command `save_settings`: .+/);
  });

  test('each save shows "Settings saved." and clears it 2500 ms later, also after a later save', async () => {
    const { page, fake } = opened;
    await reopen(page);
    await address(page).fill('https://other.example');
    await save(page).click();
    await expect.poll(() => saved(page)).toBe(true);
    expect(await page.locator('main .saved').innerText()).toBe('Settings saved.');
    await page.clock.runFor(1000);
    await save(page).click();
    await page.clock.runFor(1499);
    expect(await saved(page)).toBe(true);
    // The first save's clearing comes now, 1500 ms after the second save.
    await page.clock.runFor(1);
    expect(await saved(page)).toBe(false);

    await save(page).click();
    await expect.poll(() => saved(page)).toBe(true);
    await page.clock.runFor(2500);
    expect(await saved(page)).toBe(false);

    await fake.refuse('save_settings', 'Enter the server address.');
    await save(page).click();
    await expect.poll(() => toast(page)).toBe('Enter the server address.');
    expect(await saved(page)).toBe(false);
    await fake.accept('save_settings');
  });

  test('leaving the page drops its edits; an interval off the slider’s steps shows as stored', async () => {
    const { page } = opened;
    await reopen(page);
    await address(page).fill('https://other.example');
    await reopen(page, shown({}, { check_interval_secs: 100 }));
    expect(await address(page).inputValue()).toBe('https://catalogue.torvane.example');
    expect(await page.locator('main label', { has: slider(page) }).locator('.name').innerText()).toBe('Check for updates every 100 seconds');
    expect(await save(page).isDisabled()).toBe(true);
    expect(await address(page).evaluate((input: HTMLInputElement) => [input.spellcheck, input.placeholder !== '', getComputedStyle(input).userSelect])).toEqual([
      false,
      true,
      'text',
    ]);
  });
});

describe('the catalogue check', () => {
  const checkNow = (page: Page) => page.getByRole('button', { name: 'Check now' });
  const hint = (page: Page) => page.locator('main .row', { has: checkNow(page) }).locator('.hint').innerText();

  const now = (page: Page) => page.evaluate(() => Date.now());

  test('the hint follows the page’s clock, second by second', async () => {
    const { page } = opened;
    await reopen(page, shown({ last_checked_ms: (await now(page)) - 4400 }));
    expect(await hint(page)).toBe('Checked just now');
    await page.clock.runFor(1000);
    expect(await hint(page)).toBe('Checked 5 s ago');
    await page.clock.runFor(55_000);
    expect(await hint(page)).toBe('Checked 1 min ago');
  });

  test.each([
    ['no check yet', null, false, 'Not checked yet', true],
    ['a check running', null, true, 'Checking for updates…', false],
    ['a check 90 s ago', 90_000, false, 'Checked 2 min ago', true],
  ] as const)('%s: "%s"', async (_case, age, checking, text, enabled) => {
    const { page } = opened;
    await reopen(page, shown({ last_checked_ms: age === null ? null : (await now(page)) - age, checking }));
    expect(await hint(page)).toBe(text);
    expect(await checkNow(page).isEnabled()).toBe(enabled);
  });

  test('"Check now" asks for a refresh; a refusal shows in the toast', async () => {
    const { page, fake } = opened;
    await reopen(page);
    await fake.refuse('refresh', 'Refresh refused.');
    await fake.clearCalls();
    await checkNow(page).click();
    expect(await fake.calls()).toEqual([{ cmd: 'refresh', args: {} }]);
    await expect.poll(() => toast(page)).toBe('Refresh refused.');
    await fake.accept('refresh');
  });
});

describe('the libraries', () => {
  const library = (path: string, fields: Partial<LibraryView> = {}): LibraryView => ({ path, default: false, available: true, free_bytes: null, games: 0, ...fields });

  /** Each row as "path | meta | its badge or its links", links with "(disabled)" and their titles. */
  const rows = (page: Page) =>
    page.locator('main .libraries li').evaluateAll((items) =>
      items.map((item) => {
        const ends = [...item.querySelectorAll('.badge, button')].map((node) => {
          if (!(node instanceof HTMLButtonElement)) return `[${node.textContent}]`;
          return `${node.textContent!.trim()}${node.disabled ? ' (disabled)' : ''}${node.title ? ` “${node.title}”` : ''}`;
        });
        return [item.querySelector('.path')!.textContent, item.querySelector('.meta')!.textContent, ends.join(', ')].join(' | ');
      }),
    );

  test('one row per library, in order, with its games, free space and buttons', async () => {
    const { page } = opened;
    await reopen(
      page,
      shown({
        libraries: [
          library(LIBRARY, { default: true, games: 1, free_bytes: 400e9 }),
          library('/mnt/games', { games: 0 }),
          library('/srv/full', { games: 3, free_bytes: 0 }),
          library('/media/usb', { available: false, games: 2, free_bytes: 5 }),
        ],
      }),
    );
    expect(await rows(page)).toEqual([
      `${LIBRARY} | 1 game · 400 GB free | [Default]`,
      '/mnt/games | 0 games | Make default, Remove “Forget this library. Its folder stays.”',
      '/srv/full | 3 games · 0 bytes free | Make default, Remove (disabled) “Uninstall its games first”',
      '/media/usb | Not found. Is its drive connected? | Make default, Remove (disabled) “Uninstall its games first”',
    ]);
    expect(await page.locator('main .libraries .path').first().evaluate((node) => getComputedStyle(node).userSelect)).toBe('text');
  });

  test('a long path breaks anywhere and leaves its links in the row', async () => {
    const { page } = opened;
    await reopen(page, shown({ libraries: [library(LIBRARY, { default: true }), library(`/mnt/${'x'.repeat(160)}`)] }));
    const row = page.locator('main .libraries li').nth(1);
    const fits = await row.evaluate((item) => {
      const path = item.querySelector('.path')!;
      const remove = item.querySelectorAll('button')[1].getBoundingClientRect();
      return [path.scrollWidth <= path.clientWidth, remove.right <= item.getBoundingClientRect().right];
    });
    expect(fits).toEqual([true, true]);
  });

  test.each([
    ['Make default', 'set_default_library', 'That isn’t one of your libraries.'],
    ['Remove', 'remove_library', 'Uninstall the games in that library first.'],
  ])('"%s" sends the row’s path; a refusal shows in the toast', async (label, cmd, refusal) => {
    const { page, fake } = opened;
    await reopen(page, shown({ libraries: [library(LIBRARY, { default: true }), library('/mnt/games')] }));
    await fake.refuse(cmd, refusal);
    await fake.clearCalls();
    await page.locator('main .libraries li', { hasText: '/mnt/games' }).getByRole('button', { name: label }).click();
    expect(await fake.calls()).toEqual([{ cmd, args: { path: '/mnt/games' } }]);
    await expect.poll(() => toast(page)).toBe(refusal);
    await fake.accept(cmd);
  });

  test.each([
    ['a picked folder is added', { value: '/mnt/new' }, [{ cmd: 'pick_folder', args: {} }, { cmd: 'add_library', args: { path: '/mnt/new' } }]],
    ['a cancelled picker adds nothing', { value: null }, [{ cmd: 'pick_folder', args: {} }]],
    ['a failing picker adds nothing and shows nothing', { error: 'No portal.' }, [{ cmd: 'pick_folder', args: {} }]],
  ] as const)('%s', async (_case, outcome, calls) => {
    const { page, fake } = opened;
    await reopen(page);
    await fake.hold('pick_folder');
    await fake.clearCalls();
    await page.getByRole('button', { name: 'Add a library…' }).click();
    await fake.settle(0, outcome);
    await expect.poll(() => fake.calls()).toEqual(calls);
    expect(await page.locator('.toast', { hasText: 'No portal.' }).count()).toBe(0);
    await fake.release('pick_folder');
  });

  test('a refused new library shows in the toast', async () => {
    const { page, fake } = opened;
    await reopen(page);
    await fake.answer('pick_folder', '/mnt/ro');
    await fake.refuse('add_library', 'Couldn’t make a library at /mnt/ro: read-only file system');
    await page.getByRole('button', { name: 'Add a library…' }).click();
    await expect.poll(() => toast(page)).toBe('Couldn’t make a library at /mnt/ro: read-only file system');
    await fake.accept('add_library');
  });
});

describe('the launcher’s own update', () => {
  const status = (fields: Partial<LauncherUpdateStatus>): LauncherUpdateStatus => ({
    phase: 'up_to_date',
    version: '0.2.0',
    notes: null,
    done_bytes: 0,
    total_bytes: null,
    error: null,
    checked_ms: NOW,
    ...fields,
  });

  /** The launcher section: its lines, whether the update line is marked failed, and its button. */
  const about = (page: Page) =>
    page.locator('main .about').evaluate((section) => ({
      lines: [...section.children].filter((node) => !node.classList.contains('row')).map((node) => node.textContent),
      failed: section.querySelector('.failed') !== null,
      button: section.querySelector('.row button')?.textContent ?? null,
    }));

  const head = ['Launcher version', '0.1.4'];
  test.each([
    ['before the first check', status({ phase: '' }), { lines: head, failed: false, button: null }],
    ['disabled', status({ phase: 'disabled' }), { lines: [...head, "This build doesn't update itself."], failed: false, button: null }],
    ['checking', status({ phase: 'checking' }), { lines: [...head, 'Checking for a newer version…'], failed: false, button: null }],
    ['up to date', status({ phase: 'up_to_date' }), { lines: [...head, 'You have the newest version.'], failed: false, button: 'Check for updates' }],
    [
      'downloading, size not known',
      status({ phase: 'downloading', done_bytes: 3_500_000 }),
      { lines: [...head, 'Downloading version 0.2.0 (3.5 MB)…'], failed: false, button: null },
    ],
    [
      'downloading, size 0',
      status({ phase: 'downloading', done_bytes: 0, total_bytes: 0 }),
      { lines: [...head, 'Downloading version 0.2.0 (0 bytes)…'], failed: false, button: null },
    ],
    [
      'downloading, nearly done',
      status({ phase: 'downloading', done_bytes: 999, total_bytes: 1000 }),
      { lines: [...head, 'Downloading version 0.2.0 (99%)…'], failed: false, button: null },
    ],
    [
      'ready, with notes',
      status({ phase: 'ready', notes: 'Faster installs.\nFewer clicks.' }),
      {
        lines: [...head, 'Version 0.2.0 is ready. Restarting takes a few seconds; running games keep running.', 'Faster installs.\nFewer clicks.'],
        failed: false,
        button: 'Restart to update',
      },
    ],
    [
      'ready, with empty notes',
      status({ phase: 'ready', notes: '' }),
      { lines: [...head, 'Version 0.2.0 is ready. Restarting takes a few seconds; running games keep running.'], failed: false, button: 'Restart to update' },
    ],
    [
      'failed',
      status({ phase: 'failed', error: 'Couldn’t check for a launcher update: timed out' }),
      { lines: [...head, 'Couldn’t check for a launcher update: timed out'], failed: true, button: 'Check for updates' },
    ],
    ['failed without a reason', status({ phase: 'failed' }), { lines: [...head, "Couldn't check for updates."], failed: true, button: 'Check for updates' }],
    ['notes while not ready', status({ phase: 'up_to_date', notes: 'Old notes.' }), { lines: [...head, 'You have the newest version.'], failed: false, button: 'Check for updates' }],
    ['an unknown phase', status({ phase: 'resting' as LauncherUpdateStatus['phase'] }), { lines: head, failed: false, button: null }],
  ] as [string, LauncherUpdateStatus, unknown][])('%s', async (_case, update, expected) => {
    const { page, fake } = opened;
    await fake.emit(shown({ launcher_update: update }));
    await page.locator('nav .settings', { hasText: 'Settings' }).click();
    await expect.poll(() => about(page)).toEqual(expected);
  });

  test('the notes keep their line breaks; the version and the notes can be copied', async () => {
    const { page, fake } = opened;
    await fake.emit(shown({ launcher_update: status({ phase: 'ready', notes: 'One.\nTwo.' }) }));
    await page.locator('main .about .notes').waitFor();
    expect(await page.locator('main .about .notes').innerText()).toBe('One.\nTwo.');
    expect(await page.locator('main .about').evaluate((section) => ['.version', '.notes'].map((at) => getComputedStyle(section.querySelector(at)!).userSelect))).toEqual([
      'text',
      'text',
    ]);
  });

  test.each([
    ['Restart to update', status({ phase: 'ready' }), 'install_launcher_update', 'Wait for downloads to finish, or cancel them, before restarting.'],
    ['Check for updates', status({ phase: 'failed' }), 'check_launcher_update', 'Updates aren’t set up for this build.'],
  ])('"%s" sends its command; a refusal shows in the toast', async (label, update, cmd, refusal) => {
    const { page, fake } = opened;
    await fake.emit(shown({ launcher_update: update }));
    await fake.refuse(cmd, refusal);
    await fake.clearCalls();
    await page.locator('main .about').getByRole('button', { name: label }).click();
    expect(await fake.calls()).toEqual([{ cmd, args: {} }]);
    await expect.poll(() => toast(page)).toBe(refusal);
    await fake.accept(cmd);
  });
});
