// Each studio screen at the window's first size, light and dark, kept for
// people to look at (TORVANE_PAGE_SHOTS, else a temporary folder).
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PublishProgress } from '../../src/lib/snapshot';
import { branch, member, ME_EMAIL, ok, openStudio, profile, SIGNED_IN, studioGame, studioRecord, version } from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const folder = process.env.TORVANE_PAGE_SHOTS ?? mkdtempSync(join(tmpdir(), 'torvane-shots-'));
mkdirSync(folder, { recursive: true });

const games = [
  studioGame('ashfall', 'Ashfall', [branch('stable', '1.4.2'), branch('beta', '1.5.0-beta.3', { access: 'open' }), branch('nightly', '1.5.0-nightly.41', { access: 'restricted' })]),
  studioGame('tidewater', 'Tidewater', [branch('stable', '0.9.0')], 'private'),
  studioGame('lantern-keep', 'Lantern Keep'),
];
const studio = studioRecord({
  games,
  members: [
    member(ME_EMAIL, 'owner', 'Ada Lovelace'),
    member('grace@northwind.example', 'admin', 'Grace Hopper'),
    member('linus@northwind.example', 'developer', 'Linus Berg'),
    member('margaret@qa.example', 'tester', 'Margaret Hamilton'),
  ],
});
const versions = [
  version('1.5.0-nightly.41', ['windows-x86_64', 'linux-x86_64'], { draft: true, created_at: '2025-03-11T06:12:00Z' }),
  version('1.5.0-beta.3', ['windows-x86_64', 'linux-x86_64', 'macos-aarch64'], { created_at: '2025-03-08T17:45:00Z' }),
  version('1.4.2', ['windows-x86_64', 'linux-x86_64', 'macos-aarch64', 'macos-x86_64'], { created_at: '2025-02-27T09:30:00Z' }),
];
const uploading: PublishProgress = {
  game: 'ashfall',
  version: '1.5.0-beta.4',
  channel: 'beta',
  platforms: ['windows-x86_64', 'linux-x86_64'],
  phase: 'uploading',
  files: 1841,
  bytes: 2_400_000_000,
  unique_chunks: 9120,
  to_upload: 640,
  uploaded: 262,
  uploaded_bytes: 184_000_000,
  seconds: 0,
  error: null,
};
const routes = {
  'GET /api/studios/northwind': ok(studio),
  'GET /api/studios/northwind/invites': ok({
    invites: [
      { id: 11, role: 'tester', uses: 2, max_uses: 5, expires_at: '2025-03-19T12:00:00Z', created_by: ME_EMAIL },
      { id: 12, role: 'developer', uses: 0, max_uses: 1, expires_at: null, created_by: null },
    ],
  }),
  'POST /api/studios/northwind/invites': ok({ url: 'https://catalogue.torvane.example/join/northwind/7Qm2vX9cKp4LrT8wZs3N' }),
  'GET /api/studios/northwind/tokens': ok({
    tokens: [
      { id: 't1', name: 'ci', permissions: ['game.publish'], games: null, last_used_at: '2025-03-11T05:58:00Z', expires_at: '2025-06-01T00:00:00Z' },
      { id: 't2', name: 'nightly-builds', permissions: ['build.upload', 'game.manage'], games: ['ashfall'], last_used_at: null, expires_at: null },
    ],
  }),
  'GET /api/studios/northwind/audit?limit=100': ok({
    entries: [
      { created_at: '2025-03-11T06:12:00Z', user: null, token: 'nightly-builds', action: 'build.upload', target: 'Ashfall 1.5.0-nightly.41' },
      { created_at: '2025-03-08T17:46:00Z', user: 'grace@northwind.example', token: null, action: 'channel.move', target: 'beta of Ashfall' },
      { created_at: '2025-03-07T10:02:00Z', user: ME_EMAIL, token: null, action: 'member.role', target: 'linus@northwind.example' },
      { created_at: '2025-03-02T08:20:00Z', user: 'margaret@qa.example', token: null, action: 'member.join', target: 'Northwind Games' },
    ],
  }),
  'GET /api/games/ashfall/versions': ok({ versions }),
};

type Scene = [name: string, setUp: (page: Page, opened: OpenedPage) => Promise<void>];

const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Studio sections' }).getByRole('button', { name }).click();
const openAshfall = (page: Page) => page.locator('tr.row', { hasText: 'Ashfall' }).click();
const dialog = (page: Page) => page.getByRole('dialog');

const scenes: Scene[] = [
  ['studio-games', async () => {}],
  [
    'studio-new-studio',
    async (page) => {
      await page.getByRole('button', { name: 'New studio' }).click();
      await dialog(page).getByLabel('Name', { exact: true }).fill('Harbour Lights Interactive');
    },
  ],
  [
    'studio-new-game',
    async (page) => {
      await page.getByRole('button', { name: 'New game' }).click();
      await dialog(page).getByLabel('Name', { exact: true }).fill('Ember Reach');
    },
  ],
  ['studio-game', async (page) => {
    await openAshfall(page);
    await page.getByRole('combobox', { name: 'Version on beta' }).waitFor();
  }],
  [
    'studio-game-versions',
    async (page) => {
      await openAshfall(page);
      await page.locator('main .chip').first().waitFor();
      await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    },
  ],
  [
    'studio-move',
    async (page) => {
      await openAshfall(page);
      await page.getByRole('combobox', { name: 'Version on stable' }).selectOption('1.5.0-nightly.41');
      await dialog(page).waitFor();
    },
  ],
  [
    'studio-upload',
    async (page, opened) => {
      // Another publish running would keep the upload button disabled.
      await opened.fake.emit(SIGNED_IN);
      await openAshfall(page);
      await page.getByRole('button', { name: 'Upload a build' }).click();
      const form = dialog(page);
      await form.getByLabel('Build folder').fill('/home/ada/builds/ashfall-1.5.0');
      await form.getByLabel('Build folder').press('Enter');
      await form.getByLabel('Version', { exact: true }).fill('1.5.0-beta.4');
      await form.getByLabel('Windows (x86-64)').check();
      await form.getByLabel('Release', { exact: true }).selectOption('beta');
    },
  ],
  [
    'studio-upload-release',
    async (page, opened) => {
      await opened.fake.emit(SIGNED_IN);
      await openAshfall(page);
      await page.getByRole('button', { name: 'Upload a build' }).click();
      const form = dialog(page);
      await form.getByLabel('Version', { exact: true }).fill('1.5.0-beta.3');
      await form.getByLabel('Windows (ARM64)').check();
      await form.getByLabel('Release', { exact: true }).selectOption('stable');
      await form.locator('.body').evaluate((node) => node.scrollTo(0, node.scrollHeight));
    },
  ],
  ['studio-members', async (page) => tab(page, 'Members')],
  [
    'studio-invite',
    async (page) => {
      await tab(page, 'Members');
      await page.getByRole('button', { name: 'Invite people' }).click();
      await page.getByRole('button', { name: 'Create link' }).click();
      await page.getByRole('button', { name: 'Copy link' }).waitFor();
    },
  ],
  ['studio-tokens', async (page) => tab(page, 'API tokens')],
  [
    'studio-token',
    async (page) => {
      await tab(page, 'API tokens');
      await page.getByRole('button', { name: 'Create token' }).click();
      await dialog(page).getByLabel('Name', { exact: true }).fill('release-bot');
    },
  ],
  ['studio-activity', async (page) => tab(page, 'Activity')],
];

const me = profile([
  { slug: 'northwind', name: 'Northwind Games' },
  { slug: 'harbour', name: 'Harbour Lights' },
], true);

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

// Each screen on a page of its own, so that one test's time goes to one screen.
describe.each(['light', 'dark'] as const)('the %s scheme', (colorScheme) => {
  test.each(scenes)('%s', async (name, setUp) => {
    const opened = await openStudio(suite, {
      colorScheme,
      me,
      routes,
      config: { snapshot: { ...SIGNED_IN, publish: uploading }, answers: { launch_candidates: ['Ashfall.exe', 'tools/CrashReporter.exe'] } },
    });
    const { page } = opened;
    await expect.poll(() => page.locator('main h1').textContent()).toBe('Northwind Games');
    await page.locator('.table, .empty').first().waitFor();
    await setUp(page, opened);
    await shoot(page, `${name}-${colorScheme}`);
  });

  test('studio-empty', async () => {
    const opened = await openStudio(suite, { colorScheme, me: profile([], true), config: { snapshot: SIGNED_IN } });
    await opened.page.getByText("You're not in a studio yet.", { exact: false }).waitFor();
    await shoot(opened.page, `studio-empty-${colorScheme}`);
  });
});
