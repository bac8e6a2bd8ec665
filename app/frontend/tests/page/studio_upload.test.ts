// The upload dialog: the build folder and its launch candidates, the
// version hint, platforms already uploaded, the release choices and what
// protects them, the button's label and state, and what publish_build gets.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { branch, ok, openStudio, showStudio, studioGame, studioRecord, version } from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

const GAME = studioGame('ashfall', 'Ashfall', [branch('beta', '1.1'), branch('stable', '1.0'), branch('staff', '1.1', { protected: true })]);
const VERSIONS = [
  version('1.2', ['windows-x86_64'], { draft: true }),
  version('1.1', ['windows-x86_64', 'linux-x86_64']),
  version('1.0', ['windows-x86_64', 'linux-x86_64', 'macos-aarch64']),
];

let opened: OpenedPage;
beforeAll(async () => {
  opened = await openStudio(suite, {
    routes: { 'GET /api/games/ashfall/versions': ok({ versions: VERSIONS }), 'GET /api/games/tidewater/versions': ok({ versions: [] }) },
    config: { answers: { pick_folder: '/home/ada/builds/ashfall', launch_candidates: ['Ashfall.exe', 'bin/ashfall.sh'] } },
  });
});

const dialog = (page: Page) => page.getByRole('dialog');
const folder = (page: Page) => dialog(page).getByRole('textbox', { name: 'Build folder' });
const versionField = (page: Page) => dialog(page).getByRole('combobox', { name: 'Version' });
const release = (page: Page) => dialog(page).getByRole('combobox', { name: 'Release' });
const platform = (page: Page, label: string) => dialog(page).getByRole('checkbox', { name: new RegExp(`^${label.replace(/[()]/g, '\\$&')}`) });
const submit = (page: Page) => dialog(page).locator('button[type=submit]');
/** The field captioned `caption`, whether its caption labels the control or stands beside it. */
const field = (page: Page, caption: string) =>
  dialog(page).locator(`div.field:has(> .name:text-is("${caption}")), div.field:has(> label > .name:text-is("${caption}"))`);
const launchField = (page: Page) => field(page, 'File to launch').locator('select, input');
const settled = (page: Page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));

async function commands(cmd: string): Promise<unknown[]> {
  return (await opened.fake.calls()).filter((call) => call.cmd === cmd).map((call) => call.args);
}

/** Opens the game's page as `role` and its upload dialog. */
async function openDialog(role: string, game = GAME): Promise<void> {
  const { page } = opened;
  await showStudio(opened, studioRecord({ your_role: role, games: [game] }));
  await page.locator('tr.row', { hasText: game.name }).click();
  await page.locator('main section h2').waitFor();
  if (game === GAME) await page.getByRole('combobox', { name: 'Version on beta' }).waitFor();
  await page.getByRole('button', { name: 'Upload a build' }).click();
  await dialog(page).waitFor();
}

async function closeDialog(page: Page): Promise<void> {
  if ((await dialog(page).count()) > 0) await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await dialog(page).waitFor({ state: 'detached' });
}

/** The submit button as "label" or "label (disabled)". */
async function button(page: Page): Promise<string> {
  return `${await submit(page).textContent()}${(await submit(page).isDisabled()) ? ' (disabled)' : ''}`;
}

describe('a fresh dialog', () => {
  beforeAll(async () => {
    await openDialog('developer');
  });

  test('is wide, titled after the game, empty, with the upload disabled', async () => {
    const { page } = opened;
    expect(await dialog(page).getAttribute('aria-label')).toBe('Upload a build of Ashfall');
    expect(await dialog(page).evaluate((node) => node.classList.contains('wide'))).toBe(true);
    expect(await dialog(page).locator('.field > .name, .field > label > .name').allTextContents()).toEqual(['Build folder', 'Version', 'Platform', 'File to launch', 'Release']);
    expect(await dialog(page).locator('.hint').allTextContents()).toEqual([
      'Only files that changed since earlier versions are uploaded.',
      'Pick an existing version to add a platform to it, or type a new one.',
      'What this folder runs on. Tick several if the same files work on each.',
      'What the Play button runs, relative to the build folder.',
    ]);
    expect(await folder(page).getAttribute('placeholder')).toBe('Paste a path, or choose the folder');
    expect(await launchField(page).getAttribute('placeholder')).toBe('Game.exe');
    expect(await dialog(page).getByRole('checkbox').evaluateAll((boxes) => boxes.filter((box) => (box as HTMLInputElement).checked).length)).toBe(0);
    expect(await release(page).inputValue()).toBe('');
    expect(await button(page)).toBe('Upload (disabled)');
    expect(await dialog(page).getByRole('button', { name: 'Choose…' }).getAttribute('type')).toBe('button');
  });

  test('the platforms in their order, the versions as suggestions, the branches in the game’s order', async () => {
    const { page } = opened;
    expect(await dialog(page).locator('.choices label').allTextContents()).toEqual([
      'Windows (x86-64)',
      'Windows (ARM64)',
      'Linux (x86-64)',
      'Linux (ARM64)',
      'macOS (ARM64, Apple silicon)',
      'macOS (x86-64, Intel)',
    ].map((label) => ` ${label}`));
    expect(await dialog(page).locator('datalist#versions option').evaluateAll((options) => options.map((option) => `${(option as HTMLOptionElement).value} ${(option as HTMLOptionElement).label}`))).toEqual([
      '1.2 draft',
      '1.1 released',
      '1.0 released',
    ]);
    expect(await versionField(page).getAttribute('list')).toBe('versions');
    expect(await release(page).locator('option').evaluateAll((options) => options.map((option) => `${(option as HTMLOptionElement).value}: ${option.textContent}`))).toEqual([
      ": Don't release yet (keep it a draft)",
      'beta: Release to beta (now 1.1)',
      'stable: Release to stable (now 1.0)',
      'staff: Release to staff (now 1.1)',
      '__new__: Release to a new branch…',
    ]);
  });
});

describe('the build folder', () => {
  beforeAll(async () => {
    await closeDialog(opened.page);
    await openDialog('developer');
  });

  test('"Choose…" takes the picked folder and its candidates, the first preselected, then "None"', async () => {
    const { page, fake } = opened;
    await fake.clearCalls();
    await dialog(page).getByRole('button', { name: 'Choose…' }).click();
    await expect.poll(() => launchField(page).evaluate((node) => node.tagName)).toBe('SELECT');
    expect(await folder(page).inputValue()).toBe('/home/ada/builds/ashfall');
    expect((await fake.calls()).map((call) => [call.cmd, call.args])).toEqual([
      ['pick_folder', {}],
      ['launch_candidates', { dir: '/home/ada/builds/ashfall' }],
    ]);
    expect(await launchField(page).locator('option').evaluateAll((options) => options.map((option) => `${(option as HTMLOptionElement).value}|${option.textContent}`))).toEqual([
      'Ashfall.exe|Ashfall.exe',
      'bin/ashfall.sh|bin/ashfall.sh',
      '|None (players open the folder instead)',
    ]);
    expect(await launchField(page).inputValue()).toBe('Ashfall.exe');
  });

  test('a cancelled picker, a refused one and refused candidates change nothing', async () => {
    const { page, fake } = opened;
    await launchField(page).selectOption('bin/ashfall.sh');
    await fake.answer('pick_folder', null);
    await dialog(page).getByRole('button', { name: 'Choose…' }).click();
    await fake.refuse('pick_folder', 'No folder picker here.');
    await dialog(page).getByRole('button', { name: 'Choose…' }).click();
    await fake.accept('pick_folder');
    await fake.refuse('launch_candidates', 'Couldn’t read /mnt/gone');
    await folder(page).fill('/mnt/gone');
    await folder(page).press('Tab');
    await settled(page);
    expect([await folder(page).inputValue(), await launchField(page).inputValue()]).toEqual(['/mnt/gone', 'bin/ashfall.sh']);
    expect(await dialog(page).getByRole('alert').count()).toBe(0);
    await fake.accept('launch_candidates');
  });

  test('a typed folder is taken trimmed when committed; one without candidates turns the launch file into an empty text field', async () => {
    const { page, fake } = opened;
    await fake.answer('launch_candidates', []);
    await fake.clearCalls();
    await folder(page).fill('  /home/ada/builds/tools  ');
    await folder(page).press('Enter');
    await expect.poll(() => launchField(page).evaluate((node) => node.tagName)).toBe('INPUT');
    expect(await commands('launch_candidates')).toEqual([{ dir: '/home/ada/builds/tools' }]);
    expect([await folder(page).inputValue(), await launchField(page).inputValue()]).toEqual(['/home/ada/builds/tools', '']);

    // A launch file typed by hand gives way to the next folder's first candidate.
    await launchField(page).fill('run.sh');
    await fake.answer('launch_candidates', ['Ashfall.exe']);
    await folder(page).fill('/home/ada/builds/ashfall');
    await folder(page).press('Enter');
    await expect.poll(() => launchField(page).inputValue()).toBe('Ashfall.exe');

    // An emptied folder asks for nothing and clears the candidates.
    await fake.clearCalls();
    await folder(page).fill('   ');
    await folder(page).press('Enter');
    await expect.poll(() => launchField(page).evaluate((node) => node.tagName)).toBe('INPUT');
    expect([await folder(page).inputValue(), await launchField(page).inputValue(), await commands('launch_candidates')]).toEqual(['', '', []]);
    await fake.answer('launch_candidates', ['Ashfall.exe', 'bin/ashfall.sh']);
  });
});

describe('version and platforms', () => {
  test.each([
    ['1.1', 'Adds to 1.1, which has Windows (x86-64), Linux (x86-64).', ['Windows (x86-64)', 'Linux (x86-64)']],
    [' 1.2 ', 'Adds to 1.2, which has Windows (x86-64).', ['Windows (x86-64)']],
    ['1.3', "A new version. It's a draft until you release it to a branch.", []],
    ['   ', 'Pick an existing version to add a platform to it, or type a new one.', []],
  ])('version %j: "%s", with %j already uploaded', async (typed, hint, uploaded) => {
    const { page } = opened;
    await versionField(page).fill(typed);
    expect(await field(page, 'Version').locator('.hint').textContent()).toBe(hint);
    const marked = await dialog(page).locator('.choices label').evaluateAll((labels) =>
      labels.filter((label) => label.querySelector('input')!.disabled).map((label) => label.textContent!.trim()),
    );
    expect(marked).toEqual(uploaded.map((label) => `${label} (already uploaded)`));
  });
});

describe('releasing', () => {
  async function fill(page: Page, choices: { version: string; platforms: string[]; release: string; branch?: string }): Promise<void> {
    await folder(page).fill('/home/ada/builds/ashfall');
    // Tab, not Enter: Enter would also send the form.
    await folder(page).press('Tab');
    await versionField(page).fill(choices.version);
    const ticked = dialog(page).locator('.choices input:checked:not(:disabled)');
    while ((await ticked.count()) > 0) await ticked.first().uncheck();
    for (const label of choices.platforms) await platform(page, label).check();
    await release(page).selectOption(choices.release);
    if (choices.branch !== undefined) await dialog(page).getByRole('textbox', { name: 'New branch name' }).fill(choices.branch);
  }

  /** The texts under the Release select and the submit button. */
  async function releaseState(page: Page): Promise<string[]> {
    const notes = await field(page, 'Release').locator('.form-error, .hint, .checkbox').allTextContents();
    return [...notes.map((note) => note.trim()), await button(page)];
  }

  describe('as a developer', () => {
    beforeAll(async () => {
      await closeDialog(opened.page);
      await openDialog('developer');
    });

    test.each([
      [{ version: '1.3', platforms: ['Windows (x86-64)'], release: '' }, ['Upload']],
      [{ version: '1.3', platforms: [], release: '' }, ['Upload (disabled)']],
      [{ version: '1.3', platforms: ['Windows (x86-64)', 'Linux (x86-64)'], release: 'beta' }, ['Upload and release to beta']],
      [{ version: '1.3', platforms: ['Windows (x86-64)', 'Linux (x86-64)'], release: 'staff' }, ['staff is protected. Only owners and admins can release to it.', 'Upload and release to staff (disabled)']],
      [{ version: '1.3', platforms: ['Windows (x86-64)'], release: '__new__', branch: '   ' }, ['Upload']],
      [{ version: '1.3', platforms: ['Windows (x86-64)'], release: '__new__', branch: 'nightly' }, ['Upload and release to nightly']],
      [
        { version: '1.3', platforms: ['Windows (x86-64)', 'Linux (x86-64)'], release: '__new__', branch: 'staff' },
        ['staff is protected. Only owners and admins can release to it.', 'Upload and release to staff (disabled)'],
      ],
    ])('%j', async (choices, state) => {
      const { page } = opened;
      await fill(page, choices);
      expect(await releaseState(page)).toEqual(state);
      expect(await dialog(page).getByRole('textbox', { name: 'New branch name' }).count()).toBe(choices.release === '__new__' ? 1 : 0);
    });

    test('"Release to stable (new)" counts as protected when the game has no stable branch', async () => {
      const { page } = opened;
      await closeDialog(page);
      await openDialog('developer', studioGame('tidewater', 'Tidewater', [branch('beta', '0.9')]));
      expect(await release(page).locator('option').allTextContents()).toEqual([
        "Don't release yet (keep it a draft)",
        'Release to beta (now 0.9)',
        'Release to stable (new)',
        'Release to a new branch…',
      ]);
      await fill(page, { version: '1.0', platforms: ['Windows (x86-64)'], release: 'stable' });
      expect(await releaseState(page)).toEqual(['stable is protected. Only owners and admins can release to it.', 'Upload and release to stable (disabled)']);
      await fill(page, { version: '1.0', platforms: ['Windows (x86-64)'], release: '__new__', branch: 'stable' });
      expect(await releaseState(page)).toEqual(['stable is protected. Only owners and admins can release to it.', 'Upload and release to stable (disabled)']);
    });
  });

  describe('as an admin', () => {
    beforeAll(async () => {
      await closeDialog(opened.page);
      await openDialog('admin');
    });

    test('a protected branch says so; a version lacking a platform the branch has asks for "Release anyway"', async () => {
      const { page } = opened;
      await fill(page, { version: '1.3', platforms: ['Windows (x86-64)', 'Linux (x86-64)', 'macOS (ARM64, Apple silicon)'], release: 'stable' });
      expect(await releaseState(page)).toEqual(["stable is protected: players get this version as soon as it's released.", 'Upload and release to stable']);
      await platform(page, 'Linux (x86-64)').uncheck();
      await platform(page, 'macOS (ARM64, Apple silicon)').uncheck();
      expect(await releaseState(page)).toEqual([
        "stable is protected: players get this version as soon as it's released.",
        'Release anyway. 1.3 has no Linux (x86-64), macOS (ARM64, Apple silicon) build, which stable has now; players there keep the version they have.',
        'Upload and release to stable (disabled)',
      ]);
      await dialog(page).getByRole('checkbox', { name: /^Release anyway/ }).check();
      expect((await releaseState(page)).at(-1)).toBe('Upload and release to stable');
    });

    test('platforms already in the version count as present in the released one', async () => {
      const { page } = opened;
      await fill(page, { version: '1.1', platforms: ['macOS (ARM64, Apple silicon)'], release: 'stable' });
      expect(await releaseState(page)).toEqual(["stable is protected: players get this version as soon as it's released.", 'Upload and release to stable']);
    });

    test('publish_build gets the choices as they stand: trimmed version, platforms in tick order, the target, allowMissing', async () => {
      const { page, fake } = opened;
      await fill(page, { version: ' 1.3 ', platforms: ['macOS (ARM64, Apple silicon)', 'Windows (x86-64)'], release: 'stable' });
      await dialog(page).getByRole('checkbox', { name: /^Release anyway/ }).check();
      await launchField(page).selectOption('bin/ashfall.sh');
      await fake.clearCalls();
      await fake.hold('publish_build');
      await submit(page).click();
      await expect.poll(() => button(page)).toBe('Starting… (disabled)');
      expect(await commands('publish_build')).toEqual([
        {
          game: 'ashfall',
          dir: '/home/ada/builds/ashfall',
          version: '1.3',
          platforms: ['macos-aarch64', 'windows-x86_64'],
          launch: 'bin/ashfall.sh',
          channel: 'stable',
          allowMissing: true,
        },
      ]);
      await fake.release('publish_build');
      await fake.settle(0, { error: 'A build is already being published.' });
      await expect.poll(() => dialog(page).getByRole('alert').textContent()).toBe('A build is already being published.');
      expect([await button(page), await versionField(page).inputValue(), await launchField(page).inputValue()]).toEqual(['Upload and release to stable', ' 1.3 ', 'bin/ashfall.sh']);
    });

    test('a draft with no launch file sends null for both, allowMissing as the box stands; a started publish closes the dialog', async () => {
      const { page, fake } = opened;
      await fill(page, { version: '1.3', platforms: ['Linux (ARM64)'], release: '__new__', branch: '  ' });
      await launchField(page).selectOption('');
      await fake.clearCalls();
      await versionField(page).press('Enter');
      await dialog(page).waitFor({ state: 'detached' });
      expect(await commands('publish_build')).toEqual([
        { game: 'ashfall', dir: '/home/ada/builds/ashfall', version: '1.3', platforms: ['linux-aarch64'], launch: null, channel: null, allowMissing: true },
      ]);
    });

    test('Escape and Cancel close the dialog, which opens afresh', async () => {
      const { page } = opened;
      await page.getByRole('button', { name: 'Upload a build' }).click();
      expect([await folder(page).inputValue(), await versionField(page).inputValue(), await release(page).inputValue()]).toEqual(['', '', '']);
      await versionField(page).fill('2.0');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Upload a build' }).click();
      expect(await versionField(page).inputValue()).toBe('');
      await closeDialog(page);
    });
  });
});
