// The studio's games list, the new-game form and a studio game's page: what
// each role sees and may change, branch moves, the publish status box, and
// names from the server that would reach another path.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { PublishProgress } from '../../src/lib/snapshot';
import type { StudioRecord, VersionRecord } from '../../src/screens/studio/studio';
import { mainText } from './support/read';
import {
  branch,
  ok,
  openStudio,
  refused,
  showStudio,
  SIGNED_IN,
  studioCalls,
  studioGame,
  studioRecord,
  tableRows,
  toast,
  version,
} from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

const ASHFALL = studioGame('ashfall', 'Ashfall', [branch('beta', '1.1'), branch('stable', '1.0')]);
const VERSIONS = [
  version('1.2', ['windows-x86_64'], { draft: true, created_at: null }),
  version('1.1', ['windows-x86_64', 'linux-x86_64']),
  version('1.0', ['windows-x86_64', 'linux-x86_64', 'macos-aarch64']),
];

let opened: OpenedPage;
beforeAll(async () => {
  opened = await openStudio(suite, { clock: true, routes: { 'GET /api/games/ashfall/versions': ok({ versions: VERSIONS }) } });
});

const bar = async (page: Page) => (await page.locator('main .bar').innerText()).replace(/\s+/g, ' ');
const branchesTable = 'main section h3:text-is("Branches") + table';
const versionsTable = 'main section h3:text-is("Versions") + table';
const settled = (page: Page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));

/** Shows the studio with the record, opens the game and waits for its versions. */
async function openGame(record: StudioRecord, slug: string, versions: VersionRecord[] = VERSIONS): Promise<void> {
  const { page, fake } = opened;
  await fake.route(`GET /api/games/${slug}/versions`, ok({ versions }));
  await showStudio(opened, record);
  await page.locator('tr.row', { hasText: record.games!.find((game) => game.slug === slug)!.name }).click();
  await page.locator('main section h2').waitFor();
  if (versions.length > 0) await page.locator(versionsTable).waitFor();
}

describe('the games list', () => {
  test.each([
    ['owner', 0, '0 games New game', 'No games yet. Create one to publish your first build.'],
    ['admin', 0, '0 games New game', 'No games yet. Create one to publish your first build.'],
    ['developer', 0, '0 games', 'No games yet. An owner or admin can create one.'],
    ['tester', 0, '0 games', 'No games yet. An owner or admin can create one.'],
    [null, 0, '0 games', 'No games yet. An owner or admin can create one.'],
    ['tester', 1, '1 game', null],
    ['owner', 2, '2 games New game', null],
  ])('as %s with %d games: "%s"', async (role, count, barText, empty) => {
    const { page } = opened;
    const games = [ASHFALL, studioGame('tidewater', 'Tidewater')].slice(0, count);
    await showStudio(opened, studioRecord({ your_role: role, games }));
    expect(await bar(page)).toBe(barText);
    expect(await page.locator('main p.empty').allTextContents()).toEqual(empty === null ? [] : [empty]);
    expect(await page.locator('main tr.row').count()).toBe(count);
  });

  test('each game with its visibility and its branches, stable first, then by name', async () => {
    const { page } = opened;
    const games = [
      studioGame('ashfall', 'Ashfall', [branch('beta', '1.1'), branch('stable', '1.0'), branch('alpha', '')]),
      studioGame('tidewater', 'Tidewater', [], 'private'),
    ];
    await showStudio(opened, studioRecord({ games }));
    expect(await page.locator('main thead th').allTextContents()).toEqual(['Game', 'Visibility', 'Branches', '']);
    expect(await tableRows(page, 'main')).toEqual([
      ['Ashfall', 'Public', 'stable 1.0alpha beta 1.1', 'Open'],
      ['Tidewater', 'Private', 'Nothing published', 'Open'],
    ]);
    expect(await page.locator('main tr.row').first().locator('.chip').allInnerTexts()).toEqual(['stable 1.0', 'alpha', 'beta 1.1']);
  });

  test('a click anywhere in a row opens the game; "All games" leads back', async () => {
    const { page } = opened;
    await showStudio(opened, studioRecord({ games: [ASHFALL, studioGame('tidewater', 'Tidewater')] }));
    await page.locator('tr.row', { hasText: 'Tidewater' }).locator('td').nth(1).click();
    await expect.poll(() => page.locator('main section h2').textContent()).toBe('Tidewater');
    expect(await page.locator('main tr.row').count()).toBe(0);
    await page.getByRole('button', { name: 'All games' }).click();
    await page.locator('tr.row', { hasText: 'Ashfall' }).getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => page.locator('main section h2').textContent()).toBe('Ashfall');
  });
});

describe('the new-game form', () => {
  const form = (page: Page) => page.getByRole('dialog', { name: 'New game' });
  const field = (page: Page, name: string) => form(page).getByLabel(name, { exact: true });
  const create = (page: Page) => form(page).getByRole('button', { name: 'Create game' });

  beforeAll(async () => {
    await showStudio(opened, studioRecord({ games: [ASHFALL] }));
  });

  test('the Name proposes the short name until the short name is typed in; each opening starts afresh', async () => {
    const { page } = opened;
    await page.getByRole('button', { name: 'New game' }).click();
    await field(page, 'Name').fill('Ashfall Remastered');
    expect(await field(page, 'Short name').inputValue()).toBe('ashfall-remastered');
    await field(page, 'Short name').press('End');
    await field(page, 'Short name').press('Backspace');
    await field(page, 'Name').fill('Ashfall Remastered Deluxe');
    expect(await field(page, 'Short name').inputValue()).toBe('ashfall-remastere');
    // Emptying the field counts as typing in it too.
    await field(page, 'Short name').fill('');
    await field(page, 'Name').fill('Ashfall');
    expect(await field(page, 'Short name').inputValue()).toBe('');

    await form(page).getByLabel('Private: hidden from everyone except the studio and people you give access to').check();
    await form(page).getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'New game' }).click();
    expect([await field(page, 'Name').inputValue(), await field(page, 'Short name').inputValue()]).toEqual(['', '']);
    expect(await form(page).getByRole('checkbox').isChecked()).toBe(false);
    await field(page, 'Name').fill('Ember Reach');
    expect(await field(page, 'Short name').inputValue()).toBe('ember-reach');
    expect(await form(page).locator('.hint').textContent()).toBe(
      "Used in commands and links. Lowercase letters, digits and dashes; can't be changed later.",
    );
  });

  test.each([
    ['  ', 'x', true],
    ['Ember', '', true],
    ['Ember', 'ember', false],
  ])('Name %j and Short name %j: disabled %s', async (name, slug, disabled) => {
    const { page } = opened;
    await field(page, 'Name').fill(name);
    await field(page, 'Short name').fill(slug);
    expect(await create(page).isDisabled()).toBe(disabled);
  });

  test('a refusal shows in the form, which keeps its values', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios/northwind/games', refused('A game with that short name exists (409 Conflict)'));
    await field(page, 'Name').fill(' Ember Reach ');
    await field(page, 'Short name').fill('ember ');
    await fake.clearCalls();
    await create(page).click();
    await expect.poll(() => form(page).getByRole('alert').textContent()).toBe('A game with that short name exists (409 Conflict)');
    expect(await studioCalls(opened)).toEqual(['POST /api/studios/northwind/games {"slug":"ember ","name":" Ember Reach ","visibility":"public"}']);
    expect(await field(page, 'Short name').inputValue()).toBe('ember ');
  });

  test('created: the form closes, and the game page opens once the reloaded studio lists the game', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios/northwind/games', ok(null));
    await fake.hold('GET /api/studios/northwind');
    await field(page, 'Short name').fill('ember-reach');
    await form(page).getByRole('checkbox').check();
    await fake.clearCalls();
    await field(page, 'Short name').press('Enter');
    await form(page).waitFor({ state: 'detached' });
    expect(await studioCalls(opened)).toEqual([
      'POST /api/studios/northwind/games {"slug":"ember-reach","name":" Ember Reach ","visibility":"private"}',
      'GET /api/studios/northwind',
    ]);
    expect(await mainText(page)).toContain('1 game');
    await fake.release('GET /api/studios/northwind');
    await fake.settle(0, { value: studioRecord({ games: [ASHFALL, studioGame('ember-reach', 'Ember Reach', [], 'private')] }) });
    await expect.poll(() => page.locator('main section h2').textContent()).toBe('Ember Reach');
    expect(await page.getByRole('button', { name: 'All games' }).count()).toBe(1);
  });
});

describe('a studio game page', () => {
  const GAME = studioGame('ashfall', 'Ashfall', [branch('stable', '1.0'), branch('beta', '1.1', { access: 'open' })]);

  /** The head row, the lede and the branches table, as a user reads them. */
  async function readout(page: Page) {
    const head = await page.locator('main section .head').evaluate((node) =>
      [...node.children].map((child) => {
        if (child instanceof HTMLSelectElement) return `[${child.value}]`;
        if (child instanceof HTMLButtonElement) return `<${child.textContent}${child.disabled ? ' (disabled)' : ''}>`;
        return child.textContent;
      }),
    );
    return { head, lede: await page.locator('main section .lede').textContent(), branches: await tableRows(page, branchesTable) };
  }

  test.each([
    [
      'owner',
      ['Ashfall', '[public]', '<Upload a build>'],
      [
        ['stable', '[1.0]', '[public]', '[x] Admins only'],
        ['beta', '[1.1]', '[open]', '[ ] Admins only'],
      ],
    ],
    [
      'admin',
      ['Ashfall', '[public]', '<Upload a build>'],
      [
        ['stable', '[1.0]', '[public]', '[x] Admins only'],
        ['beta', '[1.1]', '[open]', '[ ] Admins only'],
      ],
    ],
    [
      'developer',
      ['Ashfall', 'Public', '<Upload a build>'],
      [
        ['stable', '1.0', 'Everyone', 'Admins only'],
        ['beta', '[1.1]', 'Anyone who joins', 'Developers'],
      ],
    ],
    [
      'tester',
      ['Ashfall', 'Public'],
      [
        ['stable', '1.0', 'Everyone', 'Admins only'],
        ['beta', '1.1', 'Anyone who joins', 'Developers'],
      ],
    ],
    [
      null,
      ['Ashfall', 'Public'],
      [
        ['stable', '1.0', 'Everyone', 'Admins only'],
        ['beta', '1.1', 'Anyone who joins', 'Developers'],
      ],
    ],
  ])('as %s', async (role, head, branches) => {
    const { page } = opened;
    await openGame(studioRecord({ your_role: role, games: [GAME] }), 'ashfall');
    expect(await readout(page)).toEqual({ head, lede: 'Public: branches open to everyone are on the CDN.', branches });
  });

  test('with one version no branch offers a Version select; a private game says who sees it', async () => {
    const { page } = opened;
    await openGame(studioRecord({ games: [{ ...GAME, visibility: 'private' }] }), 'ashfall', VERSIONS.slice(0, 1));
    const shown = await readout(page);
    expect(shown.head).toEqual(['Ashfall', '[private]', '<Upload a build>']);
    expect(shown.lede).toBe('Private: only the studio and people given access can see it.');
    expect(shown.branches.map((row) => row[1])).toEqual(['1.0', '1.1']);
    expect(await page.locator(`${branchesTable} + p.hint`).count()).toBe(1);
  });

  test('no branches and, before the versions load, no versions', async () => {
    const { page, fake } = opened;
    await fake.hold('GET /api/games/ashfall/versions');
    await openGame(studioRecord({ games: [studioGame('ashfall', 'Ashfall')] }), 'ashfall', []);
    expect(await mainText(page)).toContain(
      'Branches Nothing released yet. Upload a build, then release it to a branch. Versions No versions yet.',
    );
    await fake.release('GET /api/games/ashfall/versions');
    await fake.settle(0, { value: { versions: VERSIONS } });
    await page.locator(versionsTable).waitFor();
    expect(await mainText(page)).toContain('Nothing released yet. Upload a build, then release it to a branch.');
  });

  test('the versions in the server’s order, with their builds, status and time', async () => {
    const { page } = opened;
    const versions = [
      version('1.2', ['windows-x86_64'], { draft: true, created_at: null }),
      { ...version('1.1', ['linux-x86_64', 'macos-aarch64']), builds: [{ platform: 'linux-x86_64', total_size: 1_500_000 }, { platform: 'macos-aarch64', total_size: 999, uploaded_by: '' }] },
    ];
    await openGame(studioRecord({ games: [GAME] }), 'ashfall', versions);
    expect(await page.locator(`${versionsTable} th`).allTextContents()).toEqual(['Version', 'Platforms', 'Status', 'Uploaded']);
    expect(await tableRows(page, versionsTable)).toEqual([
      ['1.2', 'Windows (x86-64)', 'Draft', 'Never'],
      ['1.1', 'Linux (x86-64)macOS (ARM64, Apple silicon)', 'Released', 'Mar 5, 02:07 PM'],
    ]);
    expect(await page.locator(`${versionsTable} .chip`).evaluateAll((chips) => chips.map((chip) => chip.getAttribute('title')))).toEqual([
      '1.3 GB, uploaded by ada@northwind.example',
      '1.5 MB',
      '999 bytes',
    ]);
    expect(await page.locator(`${versionsTable} .draft`).textContent()).toBe('Draft');
  });

  describe('changes', () => {
    beforeAll(async () => {
      await openGame(studioRecord({ games: [GAME] }), 'ashfall');
    });

    const select = (page: Page, name: string) => page.getByRole('combobox', { name, exact: true });

    test.each([
      ['the visibility', 'Visibility', 'private', 'PATCH /api/games/ashfall {"visibility":"private"} expose'],
      ['the access', 'Who can play beta', 'restricted', 'PATCH /api/games/ashfall/channels/beta {"access":"restricted"} expose'],
      ['a branch version with every platform', 'Version on beta', '1.0', 'PUT /api/games/ashfall/channels/beta {"version":"1.0","allow_missing":false} expose'],
    ])('%s is sent, with expose, and the studio reloaded', async (_case, name, value, call) => {
      const { page, fake } = opened;
      await fake.clearCalls();
      await select(page, name).selectOption(value);
      await expect.poll(() => studioCalls(opened)).toEqual([call, 'GET /api/studios/northwind', 'GET /api/games/ashfall/versions']);
    });

    test('the protection is sent without expose', async () => {
      const { page, fake } = opened;
      await fake.clearCalls();
      await page.locator(branchesTable).getByRole('row', { name: /^beta/ }).getByRole('checkbox', { name: 'Admins only' }).click();
      await expect.poll(() => studioCalls(opened)).toEqual([
        'PATCH /api/games/ashfall/channels/beta {"protected":true}',
        'GET /api/studios/northwind',
        'GET /api/games/ashfall/versions',
      ]);
    });

    test('a refused change shows its text, reloads the studio, and the control shows the stored value again', async () => {
      const { page, fake } = opened;
      await fake.route('PATCH /api/games/ashfall', refused('Only owners and admins can do that.'));
      await fake.route('PATCH /api/games/ashfall/channels/stable', refused('Not allowed (409 Conflict)'));
      await page.clock.runFor(5000);
      await fake.clearCalls();
      await select(page, 'Visibility').selectOption('private');
      await expect.poll(() => toast(page)).toBe('Only owners and admins can do that.');
      await expect.poll(() => studioCalls(opened)).toContain('GET /api/studios/northwind');
      await expect.poll(() => select(page, 'Visibility').inputValue()).toBe('public');

      const stable = page.locator(branchesTable).getByRole('row', { name: /^stable/ }).getByRole('checkbox');
      // Clicked, not unchecked: the reload puts the stored state back at once.
      await stable.click();
      await expect.poll(() => toast(page)).toBe('Not allowed (409 Conflict)');
      await expect.poll(() => stable.isChecked()).toBe(true);
      await select(page, 'Who can play stable').selectOption('open');
      await expect.poll(() => select(page, 'Who can play stable').inputValue()).toBe('public');
      await fake.unroute('PATCH /api/games/ashfall');
      await fake.unroute('PATCH /api/games/ashfall/channels/stable');
    });

    test.each([
      [
        'one platform',
        'Version on beta',
        '1.2',
        'Move beta to 1.2?',
        "1.2 has no Linux (x86-64) build, which beta has now. Players on that platform keep the version they have, and new ones can't install it, until a version with their build is released.",
      ],
      [
        'two platforms',
        'Version on stable',
        '1.2',
        'Move stable to 1.2?',
        "1.2 has no Linux (x86-64), macOS (ARM64, Apple silicon) build, which stable has now. Players on those platforms keep the version they have, and new ones can't install it, until a version with their build is released.",
      ],
    ])('a move that leaves %s without a build asks first; Cancel and Escape send nothing', async (_case, name, value, title, text) => {
      const { page, fake } = opened;
      const from = await select(page, name).inputValue();
      for (const close of ['Cancel', 'Escape']) {
        await fake.clearCalls();
        await select(page, name).selectOption(value);
        const dialog = page.getByRole('dialog', { name: title });
        await dialog.waitFor();
        expect(await dialog.locator('h2').textContent()).toBe(title);
        expect(await dialog.locator('p.muted').textContent()).toBe(text);
        expect(await select(page, name).inputValue()).toBe(from);
        if (close === 'Cancel') await dialog.getByRole('button', { name: 'Cancel' }).click();
        else await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        await settled(page);
        expect(await studioCalls(opened)).toEqual([]);
        expect(await select(page, name).inputValue()).toBe(from);
      }
    });

    test('"Move anyway" sends the move with allow_missing', async () => {
      const { page, fake } = opened;
      await select(page, 'Version on stable').selectOption('1.2');
      await fake.clearCalls();
      await page.getByRole('dialog').getByRole('button', { name: 'Move anyway' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await expect.poll(() => studioCalls(opened)).toEqual([
        'PUT /api/games/ashfall/channels/stable {"version":"1.2","allow_missing":true} expose',
        'GET /api/studios/northwind',
        'GET /api/games/ashfall/versions',
      ]);
    });

    test('a branch without a current version misses nothing', async () => {
      const { page, fake } = opened;
      await openGame(studioRecord({ games: [studioGame('ashfall', 'Ashfall', [branch('edge', '')])] }), 'ashfall');
      await fake.clearCalls();
      await select(page, 'Version on edge').selectOption('1.2');
      await expect.poll(() => studioCalls(opened)).toContain('PUT /api/games/ashfall/channels/edge {"version":"1.2","allow_missing":false} expose');
      expect(await page.getByRole('dialog').count()).toBe(0);
    });
  });
});

describe('the publish status box', () => {
  const publish = (fields: Partial<PublishProgress>): PublishProgress => ({
    game: 'ashfall',
    version: '1.2',
    channel: 'beta',
    platforms: ['windows-x86_64'],
    phase: 'scanning',
    files: 0,
    bytes: 0,
    unique_chunks: 0,
    to_upload: 0,
    uploaded: 0,
    uploaded_bytes: 0,
    seconds: 0,
    error: null,
    ...fields,
  });

  const box = (page: Page) => page.locator('main .progress');
  const upload = (page: Page) => page.getByRole('button', { name: 'Upload a build' });

  beforeAll(async () => {
    await opened.fake.emit(SIGNED_IN);
    await openGame(studioRecord({ your_role: 'developer', games: [ASHFALL] }), 'ashfall');
  });

  test('no box without a publish of this game; another game’s running publish disables the upload button until it ends', async () => {
    const { page, fake } = opened;
    expect(await box(page).count()).toBe(0);
    expect(await upload(page).isDisabled()).toBe(false);
    await fake.emit({ ...SIGNED_IN, publish: publish({ game: 'tidewater', phase: 'uploading' }) });
    await expect.poll(() => upload(page).isDisabled()).toBe(true);
    expect(await box(page).count()).toBe(0);
    await fake.emit({ ...SIGNED_IN, publish: publish({ game: 'tidewater', phase: 'failed' }) });
    await expect.poll(() => upload(page).isDisabled()).toBe(false);
    await fake.emit({ ...SIGNED_IN, publish: publish({ game: 'tidewater', phase: 'done' }) });
    await settled(page);
    expect(await upload(page).isDisabled()).toBe(false);
  });

  test.each([
    [{}, 'Uploading 1.2 for Windows (x86-64) and releasing it to beta', 'Cancel', null, 'Reading the build and working out what changed…'],
    [{ phase: 'uploading' }, 'Uploading 1.2 for Windows (x86-64) and releasing it to beta', 'Cancel', null, 'Nothing new to upload.'],
    [
      { phase: 'uploading', to_upload: 40, uploaded: 10, uploaded_bytes: 2_500_000 },
      'Uploading 1.2 for Windows (x86-64) and releasing it to beta',
      'Cancel',
      '25%',
      'Uploading 10 of 40 new pieces (2.5 MB)',
    ],
    [{ phase: 'committing', channel: '' }, 'Uploading 1.2 for Windows (x86-64)', 'Cancel', null, 'Making it live…'],
    [{ phase: 'failed', error: 'Publishing was cancelled.' }, 'Uploading failed', 'Dismiss', null, 'Publishing was cancelled.'],
  ] as [Partial<PublishProgress>, string, string, string | null, string][])('%j', async (fields, title, link, width, status) => {
    const { page, fake } = opened;
    await fake.emit({ ...SIGNED_IN, publish: publish(fields) });
    await expect.poll(() => box(page).locator('.line strong').textContent()).toBe(title);
    expect(await box(page).locator('.line .link').textContent()).toBe(link);
    expect(await box(page).locator('.bar > .fill').evaluateAll((fills) => fills.map((fill) => (fill as HTMLElement).style.width))).toEqual(width === null ? [] : [width]);
    expect(await box(page).locator('p').textContent()).toBe(status);
    expect(await box(page).evaluate((node) => node.classList.contains('failed'))).toBe(fields.phase === 'failed');
    expect(await upload(page).isDisabled()).toBe(fields.phase !== 'failed');
  });

  test('Cancel asks the publish to stop and Dismiss drops the record; neither changes the box by itself', async () => {
    const { page, fake } = opened;
    await fake.refuse('cancel_publish', 'refused');
    await page.clock.runFor(5000);
    await fake.emit({ ...SIGNED_IN, publish: publish({ phase: 'uploading' }) });
    await fake.clearCalls();
    await box(page).getByRole('button', { name: 'Cancel' }).click();
    await fake.emit({ ...SIGNED_IN, publish: publish({ phase: 'failed' }) });
    await box(page).getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(async () => (await fake.calls()).map((call) => call.cmd)).toEqual(['cancel_publish', 'clear_publish']);
    expect((await fake.calls()).map((call) => call.args)).toEqual([{}, {}]);
    expect(await box(page).count()).toBe(1);
    expect(await toast(page)).toBe(null);
    await fake.accept('cancel_publish');
  });

  test('a finished publish of this game reloads the versions and the studio once, however often its record comes', async () => {
    const { page, fake } = opened;
    const done = publish({ phase: 'done', to_upload: 12, unique_chunks: 300, uploaded_bytes: 48_000_000, seconds: 12.34 });
    await fake.clearCalls();
    await fake.emit({ ...SIGNED_IN, publish: done });
    await expect.poll(async () => (await box(page).innerText()).replace(/\s+/g, ' ')).toBe(
      'Uploaded 1.2 for Windows (x86-64) and released it to beta Dismiss 12 of 300 pieces were new (48.0 MB uploaded) in 12.3 s.',
    );
    await expect.poll(() => studioCalls(opened)).toEqual(['GET /api/games/ashfall/versions', 'GET /api/studios/northwind', 'GET /api/games/ashfall/versions']);
    await fake.clearCalls();
    await fake.emit({ ...SIGNED_IN, publish: { ...done, seconds: 13 } });
    await fake.emit({ ...SIGNED_IN, publish: { ...done } });
    await settled(page);
    expect(await studioCalls(opened)).toEqual([]);
    await fake.emit({ ...SIGNED_IN, publish: { ...done, version: '1.3' } });
    await expect.poll(() => studioCalls(opened)).toEqual(['GET /api/games/ashfall/versions', 'GET /api/studios/northwind', 'GET /api/games/ashfall/versions']);
    await fake.emit(SIGNED_IN);
  });
});

describe('names from the server in request paths', () => {
  test('a slug and a branch name with "/", "?" and "#" are encoded, each on its own', async () => {
    const { page, fake } = opened;
    const record = studioRecord({ games: [studioGame('a/b?c#d', 'Odd', [branch('be/ta', '1.1')])] });
    await fake.route('GET /api/games/a%2Fb%3Fc%23d/versions', ok({ versions: VERSIONS }));
    await fake.clearCalls();
    await showStudio(opened, record);
    await page.locator('tr.row', { hasText: 'Odd' }).click();
    await page.locator(versionsTable).waitFor();
    await page.getByRole('combobox', { name: 'Who can play be/ta' }).selectOption('open');
    await expect.poll(() => studioCalls(opened)).toEqual([
      'GET /api/studios/northwind',
      'GET /api/games/a%2Fb%3Fc%23d/versions',
      'PATCH /api/games/a%2Fb%3Fc%23d/channels/be%2Fta {"access":"open"} expose',
      'GET /api/studios/northwind',
      'GET /api/games/a%2Fb%3Fc%23d/versions',
    ]);
  });

  test.each([
    ['a game slug of ".."', '..', 'beta', 'Who can play beta'],
    ['a game slug of "."', '.', 'beta', 'Who can play beta'],
    ['a branch named ".."', 'ashfall', '..', 'Who can play ..'],
  ])('%s is never sent: the screen shows "Not an API path."', async (_case, slug, branchName, control) => {
    const { page, fake } = opened;
    // The toast of the row before has gone.
    await page.clock.runFor(5000);
    expect(await toast(page)).toBe(null);
    await showStudio(opened, studioRecord({ games: [studioGame(slug, 'Odd', [branch(branchName, '1.0')])] }));
    await fake.clearCalls();
    await page.locator('tr.row', { hasText: 'Odd' }).click();
    await page.getByRole('combobox', { name: control, exact: true }).selectOption('open');
    await expect.poll(() => toast(page)).toBe('Not an API path.');
    await settled(page);
    const sent = await studioCalls(opened);
    expect(sent.filter((call) => !call.startsWith('GET /api/studios/northwind') && !call.startsWith('GET /api/games/ashfall/versions'))).toEqual([]);
  });
});
