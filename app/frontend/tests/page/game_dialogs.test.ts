// The game dialogs: the library choice of an install, the launch options, the
// uninstall confirmation with the game's extra files, and the sign-in code.
// One loaded page; each case pushes its snapshot into it and opens its dialog
// the way a user does.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { GameView, LibraryView, Snapshot } from '../../src/lib/snapshot';
import { game, installed, LIBRARY, snapshot } from './support/fixtures.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

let opened: OpenedPage;
beforeAll(async () => {
  opened = await suite.open({ config: { snapshot: snapshot() } });
  await opened.load();
  await opened.page.waitForFunction(() => (window as unknown as { __fake: { listeners(): number } }).__fake.listeners() === 1);
});

const OTHER = '/mnt/games';
const library = (path: string, fields: Partial<LibraryView> = {}): LibraryView => ({
  path,
  default: false,
  available: true,
  free_bytes: 1e12,
  games: 0,
  ...fields,
});
const TWO = [library(LIBRARY, { default: true }), library(OTHER)];

function pushed(shown: GameView, fields: Partial<Snapshot> = {}): Snapshot {
  const base = snapshot();
  return snapshot({ games: [{ ...shown, slug: 'g', name: 'G' }], libraries: TWO, settings: { ...base.settings, libraries: [LIBRARY, OTHER] }, ...fields });
}

const toast = (page: Page) => page.locator('.toast').innerText();
const settled = (page: Page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
const text = (page: Page, selector: string) => page.locator(selector).evaluate((node) => node.textContent!.replace(/\s+/g, ' ').trim());

async function fromMenu(page: Page, item: string): Promise<void> {
  await page.getByRole('button', { name: 'More options for G' }).click();
  await page.waitForFunction(() => document.querySelector('[role=menu]')?.contains(document.activeElement) === true);
  await page.getByRole('menuitem', { name: item }).click();
}

describe('the install dialog', () => {
  const dialog = (page: Page) => page.getByRole('dialog', { name: 'Install G' });

  async function open(page: Page, shown: GameView, libraries: LibraryView[]): Promise<void> {
    await opened.fake.emit(pushed(shown, { libraries }));
    await page.locator('main .actions').getByRole('button', { name: 'Install' }).click();
    await dialog(page).waitFor();
  }

  async function close(page: Page): Promise<void> {
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await dialog(page).waitFor({ state: 'detached' });
  }

  /** The choices as "path | meta", then "(disabled)" and "(checked)". */
  const choices = (page: Page) =>
    dialog(page)
      .locator('.choice')
      .evaluateAll((labels) =>
        labels.map((label) => {
          const radio = label.querySelector('input')!;
          const marks = [label.classList.contains('disabled') && radio.disabled ? ' (disabled)' : '', radio.checked ? ' (checked)' : ''];
          return `${label.querySelector('.path')!.textContent} |${label.querySelector('.meta')!.textContent}${marks.join('')}`;
        }),
      );

  test.each([
    [
      'the default library when it is usable',
      game(),
      [library(LIBRARY, { default: true, free_bytes: 400e9 }), library(OTHER, { free_bytes: 2e12 })],
      'Choose a library. It needs about 1.3 GB.',
      [`${LIBRARY} |400 GB free · default (checked)`, `${OTHER} |2.0 TB free`],
    ],
    [
      'the first usable library when the default lacks space',
      game(),
      [library(LIBRARY, { default: true, free_bytes: 1e9 }), library('/media/usb', { available: false, free_bytes: null }), library(OTHER, { free_bytes: 2e12 }), library('/srv/more')],
      'Choose a library. It needs about 1.3 GB.',
      [
        `${LIBRARY} |1.0 GB free · default · not enough space (disabled)`,
        '/media/usb |Not found. Is its drive connected? (disabled)',
        `${OTHER} |2.0 TB free (checked)`,
        '/srv/more |1.0 TB free',
      ],
    ],
    [
      'none when no library is usable',
      game(),
      [library(LIBRARY, { default: true, free_bytes: 1e9 }), library(OTHER, { available: false })],
      'Choose a library. It needs about 1.3 GB.',
      [`${LIBRARY} |1.0 GB free · default · not enough space (disabled)`, `${OTHER} |Not found. Is its drive connected? (disabled)`],
    ],
    [
      'any available library when nothing needs downloading',
      game({ download_bytes: 0 }),
      [library(LIBRARY, { default: true, free_bytes: 0 }), library(OTHER, { free_bytes: null })],
      'Choose a library.',
      [`${LIBRARY} |0 bytes free · default (checked)`, `${OTHER} |`],
    ],
    [
      'by the build’s size while the download’s size isn’t known',
      game({ download_bytes: null, latest_size: 5e9 }),
      [library(LIBRARY, { default: true, free_bytes: 4e9 }), library(OTHER, { free_bytes: 5e9 })],
      'Choose a library. It needs about 5.0 GB.',
      [`${LIBRARY} |4.0 GB free · default · not enough space (disabled)`, `${OTHER} |5.0 GB free (checked)`],
    ],
    [
      'by the free space the install asks for, which is more than it downloads',
      game({ download_bytes: 49_100_000, needed_bytes: 290_000_000 }),
      [library(LIBRARY, { default: true, free_bytes: 100e6 }), library(OTHER, { free_bytes: 2e12 })],
      'Choose a library. It needs about 290 MB.',
      [`${LIBRARY} |100 MB free · default · not enough space (disabled)`, `${OTHER} |2.0 TB free (checked)`],
    ],
    [
      'a default library whose free space isn’t known',
      game(),
      [library(LIBRARY, { default: true, free_bytes: null }), library(OTHER)],
      'Choose a library. It needs about 1.3 GB.',
      [`${LIBRARY} | · default (checked)`, `${OTHER} |1.0 TB free`],
    ],
  ] as [string, GameView, LibraryView[], string, string[]][])('chooses %s', async (_case, shown, libraries, paragraph, expected) => {
    const { page } = opened;
    await open(page, shown, libraries);
    expect(await text(page, 'dialog p')).toBe(paragraph);
    expect(await choices(page)).toEqual(expected);
    const install = dialog(page).getByRole('button', { name: 'Install' });
    expect(await install.isEnabled()).toBe(expected.some((choice) => choice.endsWith('(checked)')));
    expect(await dialog(page).getByRole('radiogroup', { name: 'Library' }).count()).toBe(1);
    await close(page);
  });

  test('a long library path breaks anywhere inside the dialog', async () => {
    const { page } = opened;
    const long = `/mnt/${'x'.repeat(160)}`;
    await open(page, game(), [library(LIBRARY, { default: true }), library(long)]);
    const path = dialog(page).locator('.choice .path').nth(1);
    expect(await path.evaluate((node) => [node.scrollWidth <= node.clientWidth, node.getBoundingClientRect().height > 40])).toEqual([true, true]);
    await close(page);
  });

  test('the picked library is sent; the dialog has closed before a refusal shows in the toast', async () => {
    const { page, fake } = opened;
    await open(page, game(), TWO);
    await fake.refuse('install', 'Already working on this game.');
    await fake.clearCalls();
    await dialog(page).getByText(OTHER).click();
    await dialog(page).getByRole('button', { name: 'Install' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'install', args: { slug: 'g', library: OTHER } }]);
    await expect.poll(() => toast(page)).toBe('Already working on this game.');
    await fake.accept('install');
  });

  test('later snapshots redraw the libraries but keep the choice', async () => {
    const { page, fake } = opened;
    await open(page, game(), TWO);
    await fake.emit(pushed(game(), { libraries: [library(LIBRARY, { default: true, free_bytes: 1e9 }), library(OTHER)] }));
    await expect.poll(() => choices(page)).toEqual([`${LIBRARY} |1.0 GB free · default · not enough space (disabled) (checked)`, `${OTHER} |1.0 TB free`]);
    expect(await dialog(page).getByRole('button', { name: 'Install' }).isEnabled()).toBe(true);
    await close(page);
  });

  test.each([
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['a click on the scrim', (page: Page) => page.mouse.click(10, 10)],
    ['a click on its own padding', (page: Page) => dialog(page).click({ position: { x: 5, y: 5 } })],
  ])('%s cancels without a command', async (_case, act) => {
    const { page, fake } = opened;
    await open(page, game(), TWO);
    await fake.clearCalls();
    await dialog(page).locator('p').click();
    expect(await dialog(page).count()).toBe(1);
    await act(page);
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([]);
  });

  test.each([
    ['on the library it opens with installs there', [] as string[], LIBRARY],
    ['after moving to another library installs there', ['ArrowDown'], OTHER],
    ['on a focused Cancel cancels', ['Tab', 'Tab'], null],
  ])('Enter %s', async (_case, keys, sent) => {
    const { page, fake } = opened;
    await open(page, game(), TWO);
    await fake.clearCalls();
    for (const key of keys) await page.keyboard.press(key);
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual(sent === null ? [] : [{ cmd: 'install', args: { slug: 'g', library: sent } }]);
  });

  test('Enter with no usable library does nothing', async () => {
    const { page, fake } = opened;
    await open(page, game(), [library(LIBRARY, { default: true, free_bytes: 1e9 }), library(OTHER, { available: false })]);
    await fake.clearCalls();
    await dialog(page).locator('p').click();
    await page.keyboard.press('Enter');
    await settled(page);
    expect([await dialog(page).count(), await fake.calls()]).toEqual([1, []]);
    await close(page);
  });
});

describe('the launch options dialog', () => {
  const dialog = (page: Page) => page.getByRole('dialog', { name: 'Launch options for G' });
  const field = (page: Page) => dialog(page).getByRole('textbox', { name: 'Launch command' });
  const actions = (page: Page) => dialog(page).locator('.actions button').allInnerTexts();

  async function open(page: Page, command: string): Promise<void> {
    const shown = pushed(installed());
    shown.settings.launch_commands = command ? { g: command } : {};
    await opened.fake.emit(shown);
    await fromMenu(page, 'Launch options…');
    await dialog(page).waitFor();
  }

  test('shows the stored command with its help, and Clear only while one is stored', async () => {
    const { page, fake } = opened;
    await open(page, 'gamemoderun %command%');
    expect(await field(page).evaluate((input: HTMLInputElement) => [input.value, input.placeholder, input.spellcheck, input.className.includes('mono')])).toEqual([
      'gamemoderun %command%',
      '%command%',
      false,
      true,
    ]);
    expect(await text(page, 'dialog .field .hint')).toBe(
      '%command% is the game. Words before it run first, so a tool can start the game; words without it are passed to the game. NAME=value at the start sets an environment variable. Leave it empty to run the game normally.',
    );
    expect(await dialog(page).locator('.field .hint code').allInnerTexts()).toEqual(['%command%', 'NAME=value']);
    expect(await dialog(page).locator('.examples li').evaluateAll((items) => items.map((item) => [item.querySelector('code')!.textContent, item.textContent]))).toEqual([
      ['umu-run %command%', 'umu-run %command% runs a Windows build with Proton (needs umu-launcher)'],
      ['gamemoderun %command%', 'gamemoderun %command% runs it with Feral GameMode'],
      ['-windowed', '-windowed passes an option to the game'],
    ]);
    expect(await dialog(page).evaluate((node) => node.classList.contains('wide'))).toBe(true);
    expect(await actions(page)).toEqual(['Save', 'Clear', 'Cancel']);

    // The stored command goes away; the edit stays as typed.
    await fake.emit(pushed(installed()));
    await expect.poll(() => actions(page)).toEqual(['Save', 'Cancel']);
    expect(await field(page).inputValue()).toBe('gamemoderun %command%');
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await dialog(page).waitFor({ state: 'detached' });

    await open(page, '');
    expect(await field(page).inputValue()).toBe('');
    expect(await actions(page)).toEqual(['Save', 'Cancel']);
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
  });

  test.each([
    ['Save', async (page: Page) => dialog(page).getByRole('button', { name: 'Save' }).click(), '  umu-run %command% -windowed  '],
    ['Enter in the field', async (page: Page) => field(page).press('Enter'), '  umu-run %command% -windowed  '],
    ['Clear', async (page: Page) => dialog(page).getByRole('button', { name: 'Clear' }).click(), ''],
  ])('%s sends the text untrimmed and closes the dialog', async (_case, act, sent) => {
    const { page, fake } = opened;
    await open(page, 'gamemoderun %command%');
    await field(page).fill('  umu-run %command% -windowed  ');
    await fake.clearCalls();
    await act(page);
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'set_launch_command', args: { slug: 'g', command: sent } }]);
  });

  test('a refusal stays in the dialog with the text kept, until the next save clears it', async () => {
    const { page, fake } = opened;
    const refusal = "The launch command has a quote that isn't closed.";
    await open(page, '');
    await fake.refuse('set_launch_command', refusal);
    await field(page).fill('gamemoderun "%command%');
    await dialog(page).getByRole('button', { name: 'Save' }).click();
    const alert = dialog(page).getByRole('alert');
    await expect.poll(() => alert.innerText()).toBe(refusal);
    expect(await alert.evaluate((node) => node.classList.contains('form-error'))).toBe(true);
    expect(await field(page).inputValue()).toBe('gamemoderun "%command%');
    expect(await page.locator('.toast', { hasText: refusal }).count()).toBe(0);

    await fake.accept('set_launch_command');
    await fake.hold('set_launch_command');
    await field(page).fill('gamemoderun %command%');
    await dialog(page).getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => alert.count()).toBe(0);
    // Nothing is disabled while the save is in flight.
    expect(await dialog(page).getByRole('button', { name: 'Save' }).isEnabled()).toBe(true);
    expect(await dialog(page).count()).toBe(1);
    await fake.settle(0);
    await dialog(page).waitFor({ state: 'detached' });
    await fake.release('set_launch_command');
  });
});

describe('the uninstall dialog', () => {
  const dialog = (page: Page) => page.getByRole('dialog', { name: 'Uninstall G?' });
  const FOLDER = `${LIBRARY}/game`;

  async function open(page: Page): Promise<void> {
    await opened.fake.emit(pushed(installed({ installed_size: 2_500_000_000 })));
    await fromMenu(page, 'Uninstall…');
    await dialog(page).waitFor();
  }

  const read = (page: Page) =>
    dialog(page).evaluate((node) => ({
      paragraph: node.querySelector('p')!.textContent!.replace(/\s+/g, ' ').trim(),
      option: node.querySelector('.extras > span')?.firstChild?.textContent?.trim() ?? null,
      names: node.querySelector('.extras .names')?.textContent ?? null,
    }));

  const deletes = `This deletes 2.5 GB of game files from ${FOLDER}.`;
  test.each([
    ['no extra files', { value: [] }, { paragraph: `${deletes} Files the game creates itself, like saves, are left in place.`, option: null, names: null }],
    ['a list that can’t be made', { error: 'Not installed' }, { paragraph: `${deletes} Files the game creates itself, like saves, are left in place.`, option: null, names: null }],
    ['one extra file', { value: ['saves/a.sav'] }, { paragraph: deletes, option: 'Also delete 1 other file the game created, like saves and settings', names: 'saves/a.sav' }],
    ['three', { value: ['a.cfg', 'b.sav', 'c.log'] }, { paragraph: deletes, option: 'Also delete 3 other files the game created, like saves and settings', names: 'a.cfg, b.sav, c.log' }],
    [
      'five',
      { value: ['a.cfg', 'b.sav', 'c.log', 'd.ini', 'e.dat'] },
      { paragraph: deletes, option: 'Also delete 5 other files the game created, like saves and settings', names: 'a.cfg, b.sav, c.log and 2 more' },
    ],
  ] as [string, { value: string[] } | { error: string }, unknown][])('with %s', async (_case, outcome, expected) => {
    const { page, fake } = opened;
    await fake.hold('uninstall_extras');
    await fake.clearCalls();
    await open(page);
    expect(await fake.pending()).toEqual([{ cmd: 'uninstall_extras', args: { slug: 'g' } }]);
    await fake.settle(0, outcome);
    await expect.poll(() => read(page)).toEqual(expected);
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    await fake.release('uninstall_extras');
  });

  test('opens with the focus on Cancel, its folder selectable; confirming before the list came sends false', async () => {
    const { page, fake } = opened;
    await fake.hold('uninstall_extras');
    await open(page);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    expect(await dialog(page).locator('.path').evaluate((node) => [node.textContent, getComputedStyle(node).userSelect])).toEqual([FOLDER, 'text']);
    await fake.clearCalls();
    await dialog(page).getByRole('button', { name: 'Uninstall' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'uninstall', args: { slug: 'g', deleteExtras: false } }]);
    // The late answer finds no dialog.
    await fake.settle(0, { value: ['a.sav'] });
    await fake.release('uninstall_extras');
  });

  test('Enter as it opens cancels: the destructive button is not the default', async () => {
    const { page, fake } = opened;
    await fake.answer('uninstall_extras', []);
    await open(page);
    await fake.clearCalls();
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([]);
  });

  test('the ticked option is sent; a refusal shows in the toast once the dialog has closed', async () => {
    const { page, fake } = opened;
    await fake.answer('uninstall_extras', ['saves/a.sav', 'saves/b.sav']);
    await fake.refuse('uninstall', 'Close the game and wait for downloads to finish first.');
    await open(page);
    await dialog(page).getByRole('checkbox', { name: /Also delete 2 other files/ }).check();
    await fake.clearCalls();
    await dialog(page).getByRole('button', { name: 'Uninstall' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([{ cmd: 'uninstall', args: { slug: 'g', deleteExtras: true } }]);
    await expect.poll(() => toast(page)).toBe('Close the game and wait for downloads to finish first.');
    await fake.accept('uninstall');
    await fake.answer('uninstall_extras', []);
  });

  test.each([
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['a click on the scrim', (page: Page) => page.mouse.click(10, 10)],
  ])('%s cancels without a command', async (_case, act) => {
    const { page, fake } = opened;
    await open(page);
    await fake.clearCalls();
    await act(page);
    await dialog(page).waitFor({ state: 'detached' });
    expect(await fake.calls()).toEqual([]);
  });
});

describe('the sign-in dialog', () => {
  const dialog = (page: Page) => page.getByRole('dialog', { name: 'Continue in your browser' });
  const prompt = (code: string) => ({ code, url: `https://catalogue.torvane.example/device?code=${code}` });

  test('shows the code, opens the page again, and stays after Cancel and Escape until the prompt goes', async () => {
    const { page, fake } = opened;
    await fake.emit(snapshot({ sign_in: prompt('WDJB-MJHT') }));
    await dialog(page).waitFor();
    expect(await dialog(page).evaluate((node) => [node.matches(':modal'), node.getAttribute('aria-labelledby')])).toEqual([true, 'sign-in-title']);
    expect(await dialog(page).evaluate((node) => (node as HTMLElement).innerText.split('\n').filter(Boolean))).toEqual([
      'Continue in your browser',
      'Approve the sign-in on the page that just opened. Check that it shows this code:',
      'WDJB-MJHT',
      'Waiting for you to approve…',
      'Open the page again',
      'Cancel',
    ]);
    expect(await dialog(page).locator('.code').innerText()).toBe('WDJB-MJHT');

    await fake.refuse('open_url', 'No handler for https.');
    await fake.refuse('cancel_sign_in', 'Nothing to cancel.');
    await fake.clearCalls();
    await dialog(page).getByRole('button', { name: 'Open the page again' }).click();
    await dialog(page).getByRole('button', { name: 'Cancel' }).click();
    await page.keyboard.press('Escape');
    // A second Escape with no click between, which the browser may take as a forced close.
    await page.keyboard.press('Escape');
    // The button and each Escape cancel; a loaded machine can deliver the
    // browser's forced close as a cancel and a close, and cancelling twice is harmless.
    await expect.poll(async () => (await fake.calls()).length).toBeGreaterThanOrEqual(4);
    const [first, ...cancels] = await fake.calls();
    expect(first).toEqual({ cmd: 'open_url', args: { url: 'https://catalogue.torvane.example/device?code=WDJB-MJHT' } });
    expect(new Set(cancels.map((call) => JSON.stringify(call)))).toEqual(new Set([JSON.stringify({ cmd: 'cancel_sign_in', args: {} })]));
    // Their refusals show nowhere, and the dialog waits for the snapshot.
    expect(await page.locator('.toast', { hasText: 'No handler' }).count()).toBe(0);
    expect(await page.locator('.toast', { hasText: 'Nothing to cancel' }).count()).toBe(0);
    expect(await dialog(page).evaluate((node) => node.matches(':modal'))).toBe(true);
    await fake.accept('open_url');
    await fake.accept('cancel_sign_in');

    await fake.emit(snapshot({ sign_in: prompt('QRST-2345') }));
    await expect.poll(() => dialog(page).locator('.code').innerText()).toBe('QRST-2345');
    await fake.emit(snapshot());
    await dialog(page).waitFor({ state: 'detached' });
  });
});
