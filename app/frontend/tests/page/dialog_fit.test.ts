// Every dialog at the window's smallest size and at its first size, with each
// optional part shown: its main button is in sight without scrolling, and
// the content that doesn't fit scrolls between the title and the buttons.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { game, installed, LIBRARY, snapshot } from './support/fixtures.js';
import { SMALLEST_WINDOW, WINDOW } from './support/page.js';
import { branch, ok, openStudio, profile, refused, SIGNED_IN, studioGame, studioRecord, version } from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

const dialog = (page: Page) => page.getByRole('dialog');

/** Whether the whole of `target` is drawn inside the window, on top, where a click lands on it. */
function inSight(target: Locator): Promise<{ inWindow: boolean; onTop: boolean }> {
  return target.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const inWindow = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    const points = [
      [box.left + 2, box.top + 2],
      [box.left + box.width / 2, box.top + box.height / 2],
      [box.right - 2, box.bottom - 2],
    ];
    const onTop = points.every(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && (node.contains(hit) || hit.contains(node));
    });
    return { inWindow, onTop };
  });
}

async function expectFits(page: Page, main: string): Promise<void> {
  const button = dialog(page).getByRole('button', { name: main, exact: true });
  expect(await inSight(button), `"${main}"`).toEqual({ inWindow: true, onTop: true });
  // What doesn't fit is reached by scrolling; the button stays where it was.
  const before = await button.boundingBox();
  const last = dialog(page).locator('.body').locator('input, select, button, p').last();
  await last.evaluate((node) => node.scrollIntoView({ block: 'end' }));
  expect(await inSight(last), 'the end of the content').toEqual({ inWindow: true, onTop: true });
  expect(await button.boundingBox()).toEqual(before);
}

const SIZES = [SMALLEST_WINDOW, WINDOW];

// The player's dialogs, on a game page with many libraries.
const LIBRARIES = [LIBRARY, '/mnt/ssd/Games', '/mnt/hdd/Games', '/media/usb/Torvane', '/media/usb2/Torvane', '/srv/games', '/home/player/More Games'];
const NIGHT_FERRY = game({ slug: 'night-ferry', name: 'Night Ferry' });
const SALT_ENGINE = installed({ slug: 'salt-engine', name: 'Salt Engine' });
const PLAYER = snapshot({
  games: [SALT_ENGINE, NIGHT_FERRY],
  settings: { ...snapshot().settings, libraries: LIBRARIES, launch_commands: { 'salt-engine': 'gamemoderun %command% -windowed' } },
  libraries: LIBRARIES.map((path, index) => ({ path, default: index === 0, available: index !== 3, free_bytes: index === 2 ? 1000 : 812_000_000_000, games: 0 })),
});

async function select(page: Page, name: string): Promise<void> {
  await page.locator('nav .row', { hasText: name }).click();
  await page.locator('main h1', { hasText: name }).waitFor();
}

const playerDialogs: [name: string, main: string, open: (opened: OpenedPage) => Promise<void>][] = [
  ['install', 'Install', async ({ page }) => {
    await select(page, 'Night Ferry');
    await page.locator('main .actions').getByRole('button', { name: /^Install/ }).click();
  }],
  ['uninstall, with the files the game made', 'Uninstall', async ({ page }) => {
    await select(page, 'Salt Engine');
    await page.getByRole('button', { name: 'More options' }).click();
    await page.getByRole('menuitem', { name: 'Uninstall…' }).click();
    await dialog(page).getByRole('checkbox').waitFor();
  }],
  ['launch options, with a refused save', 'Save', async ({ page }) => {
    await select(page, 'Salt Engine');
    await page.getByRole('button', { name: 'Change' }).click();
    await dialog(page).getByRole('button', { name: 'Save' }).click();
    await dialog(page).getByRole('alert').waitFor();
  }],
  ['sign-in', 'Open the page again', async ({ fake }) => {
    await fake.emit({ ...PLAYER, sign_in: { code: 'WDJB-MJHT', url: 'https://catalogue.torvane.example/device?code=WDJB-MJHT' } });
  }],
];

// The studio's dialogs.
const ASHFALL = studioGame('ashfall', 'Ashfall', [branch('stable', '1.4.2'), branch('beta', '1.5.0-beta.3')]);
const STUDIO = studioRecord({
  games: [ASHFALL, ...Array.from({ length: 11 }, (_, index) => studioGame(`game-${index}`, `Game number ${index + 1}`))],
});
const ROUTES = {
  'GET /api/studios/northwind': ok(STUDIO),
  'GET /api/studios/northwind/invites': ok({ invites: [] }),
  'POST /api/studios/northwind/invites': ok({ url: 'https://catalogue.torvane.example/join/northwind/7Qm2vX9cKp4LrT8wZs3N' }),
  'GET /api/studios/northwind/tokens': ok({ tokens: [] }),
  'POST /api/studios/northwind/tokens': ok({ token: 'tv_3f9c2a7b1e6d4c8a9b0f5e2d7c1a6b3e' }),
  'POST /api/studios': refused('That short name is taken.'),
  'POST /api/studios/northwind/games': refused('That short name is taken.'),
  'GET /api/games/ashfall/versions': ok({
    versions: [version('1.5.0-nightly.41', ['windows-x86_64'], { draft: true }), version('1.5.0-beta.3', ['windows-x86_64', 'linux-x86_64']), version('1.4.2', ['windows-x86_64', 'linux-x86_64'])],
  }),
};

const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Studio sections' }).getByRole('button', { name }).click();

async function openAshfall(page: Page): Promise<void> {
  await page.locator('tr.row', { hasText: 'Ashfall' }).click();
  await page.getByRole('combobox', { name: 'Version on stable' }).waitFor();
}

const studioDialogs: [name: string, main: string, open: (page: Page) => Promise<void>][] = [
  ['new studio, refused', 'Create studio', async (page) => {
    await page.getByRole('button', { name: 'New studio' }).click();
    await dialog(page).getByLabel('Name', { exact: true }).fill('Harbour Lights Interactive');
    await dialog(page).getByRole('button', { name: 'Create studio' }).click();
    await dialog(page).getByRole('alert').waitFor();
  }],
  ['new game, refused', 'Create game', async (page) => {
    await page.getByRole('button', { name: 'New game' }).click();
    await dialog(page).getByLabel('Name', { exact: true }).fill('Ember Reach');
    await dialog(page).getByRole('button', { name: 'Create game' }).click();
    await dialog(page).getByRole('alert').waitFor();
  }],
  ['invite', 'Create link', async (page) => {
    await tab(page, 'Members');
    await page.getByRole('button', { name: 'Invite people' }).click();
  }],
  ['invite link', 'Copy link', async (page) => {
    await tab(page, 'Members');
    await page.getByRole('button', { name: 'Invite people' }).click();
    await dialog(page).getByRole('button', { name: 'Create link' }).click();
  }],
  ['API token, every game listed', 'Create token', async (page) => {
    await tab(page, 'API tokens');
    await page.getByRole('button', { name: 'Create token' }).click();
    await dialog(page).getByLabel('Name', { exact: true }).fill('release-bot');
  }],
  ['API token made', 'Copy token', async (page) => {
    await tab(page, 'API tokens');
    await page.getByRole('button', { name: 'Create token' }).click();
    await dialog(page).getByLabel('Name', { exact: true }).fill('release-bot');
    await dialog(page).getByRole('button', { name: 'Create token' }).click();
  }],
  ['moving a branch to a version with fewer builds', 'Move anyway', async (page) => {
    await openAshfall(page);
    await page.getByRole('combobox', { name: 'Version on stable' }).selectOption('1.5.0-nightly.41');
  }],
  ['upload, releasing to a new protected branch, refused', 'Upload and release to stable', async (page) => {
    await openAshfall(page);
    await page.getByRole('button', { name: 'Upload a build' }).click();
    const form = dialog(page);
    await form.getByRole('button', { name: 'Choose…' }).click();
    await form.getByLabel('File to launch').locator('option').first().waitFor({ state: 'attached' });
    await form.getByLabel('Version', { exact: true }).fill('1.5.0');
    await form.getByLabel('Windows (x86-64)').check();
    await form.getByLabel('Release', { exact: true }).selectOption('__new__');
    await form.getByRole('textbox', { name: 'New branch name' }).fill('stable');
    await form.getByRole('checkbox', { name: /^Release anyway/ }).check();
    await form.getByRole('button', { name: 'Upload and release to stable' }).click();
    await form.getByRole('alert').waitFor();
  }],
];

describe.each(SIZES)('at $width×$height', (viewport) => {
  test.each(playerDialogs)('%s: "%s" in sight', async (_name, main, open) => {
    const opened = await suite.open({
      viewport,
      config: {
        snapshot: PLAYER,
        answers: { uninstall_extras: ['saves/slot-1.sav', 'saves/slot-2.sav', 'settings.ini', 'logs/last.log', 'shader-cache.bin'] },
        refusals: { set_launch_command: 'The launch command has a quote that isn’t closed.' },
      },
    });
    await opened.load();
    await open(opened);
    await dialog(opened.page).waitFor();
    await expectFits(opened.page, main);
  });

  test.each(studioDialogs)('%s: "%s" in sight', async (_name, main, open) => {
    const opened = await openStudio(suite, {
      viewport,
      me: profile(undefined, true),
      routes: ROUTES,
      config: {
        snapshot: SIGNED_IN,
        answers: { pick_folder: '/home/ada/builds/ashfall-1.5.0', launch_candidates: ['Ashfall.exe', 'tools/CrashReporter.exe'] },
        refusals: { publish_build: 'A build is already being published.' },
      },
    });
    const { page } = opened;
    await expect.poll(() => page.locator('main h1').textContent()).toBe('Northwind Games');
    await page.locator('.table, .empty').first().waitFor();
    await open(page);
    await dialog(page).getByRole('button', { name: main, exact: true }).waitFor();
    await expectFits(page, main);
  });
});
