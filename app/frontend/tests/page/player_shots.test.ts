// The player's screens at the window's first and smallest sizes, light and
// dark, kept for people to look at (TORVANE_PAGE_SHOTS, else a temporary
// folder): the game page installing, playing, with an update and with a close
// that hangs while an update downloads, each game dialog and the settings page. The test itself checks only that no shot is
// blank.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { GameView, Snapshot } from '../../src/lib/snapshot';
import { catalogue, game, installed, LIBRARY, snapshot } from './support/fixtures.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const folder = process.env.TORVANE_PAGE_SHOTS ?? mkdtempSync(join(tmpdir(), 'torvane-shots-'));
mkdirSync(folder, { recursive: true });

const SIZES = [
  { width: 1120, height: 720 },
  { width: 820, height: 560 },
];
const LONG_NAME = 'The Unreasonably Long Chronicle of the Lantern Keepers';
const DEEP = `${LIBRARY}/a-folder-whose-name-goes-on-for-quite-a-while/and-then-some-more/the-unreasonably-long-chronicle`;

const installing = game({
  slug: 'night-ferry',
  name: 'Night Ferry',
  status: 'downloading',
  platforms: ['linux-x86_64', 'windows-x86_64'],
  latest_version: '2.4.0',
  latest_size: 3_400_000_000,
  progress: { kind: 'install', phase: 'downloading', done_bytes: 1_200_000_000, total_bytes: 3_400_000_000, rate: 12_500_000 },
});
const preparing = game({
  ...installing,
  status: 'preparing',
  progress: { kind: 'install', phase: 'preparing', done_bytes: 0, total_bytes: 0, rate: null },
});
const playing = installed({
  slug: 'lantern-keepers',
  name: LONG_NAME,
  running: true,
  staged_version: '1.3.0',
  installed_version: '1.2.0',
  latest_version: '1.3.0',
  install_dir: DEEP,
  visibility: 'private',
  channels: [
    { name: 'main', playable: true, can_join: false, access: 'public' },
    { name: 'beta', playable: false, can_join: true, access: 'open' },
  ],
  notice: 'Version 1.3.0 is ready. It installs when you close the game.',
});
const updating = installed({
  slug: 'salt-engine',
  name: 'Salt Engine',
  status: 'update_available',
  installed_version: '0.9.2',
  latest_version: '1.0.0',
  download_bytes: 214_000_000,
  platform: 'windows-x86_64',
  platforms: ['windows-x86_64'],
  channel: 'beta',
  channels: [
    { name: 'beta', playable: true, can_join: false, access: 'open' },
    { name: 'main', playable: true, can_join: false, access: 'public' },
  ],
});

function shown(games: GameView[], fields: Partial<Snapshot> = {}): Snapshot {
  const base = snapshot();
  return snapshot({
    games: [...catalogue(8), ...games].sort((a, b) => a.name.localeCompare(b.name)),
    account: { email: 'ada.lovelace@example.com', name: 'Ada Lovelace' },
    settings: { ...base.settings, libraries: [LIBRARY, '/mnt/ssd/Games', '/media/usb/Torvane'], launch_commands: { 'lantern-keepers': 'gamemoderun %command% -windowed' } },
    libraries: [
      { path: LIBRARY, default: true, available: true, free_bytes: 2_100_000_000, games: 4 },
      { path: '/mnt/ssd/Games', default: false, available: true, free_bytes: 812_000_000_000, games: 0 },
      { path: '/media/usb/Torvane', default: false, available: false, free_bytes: null, games: 1 },
    ],
    ...fields,
  });
}

const CHECKED = snapshot().last_checked_ms!;
const ALL = shown([installing, playing, updating]);
const hanging = installed({
  slug: 'kestrel-point',
  name: 'Kestrel Point',
  running: true,
  closing_since: CHECKED,
  latest_version: '3.1.0',
  progress: { kind: 'update', phase: 'downloading', done_bytes: 640_000_000, total_bytes: 1_900_000_000, rate: 8_200_000 },
});
const DIALOGS = shown([game({ slug: 'night-ferry', name: 'Night Ferry', latest_size: 3_400_000_000, download_bytes: 3_400_000_000 }), playing, updating]);

async function select(page: Page, name: string): Promise<void> {
  await page.locator('nav .row', { hasText: name }).click();
  await page.locator('main h1', { hasText: name }).waitFor();
}

/** Distinct colours on a grid of points of the PNG, drawn in the page itself. */
function colours(page: Page, png: Buffer): Promise<number> {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d')!;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const seen = new Set<number>();
    for (let y = 0; y < image.height; y += 7) {
      for (let x = 0; x < image.width; x += 7) {
        const at = (y * image.width + x) * 4;
        seen.add((pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2]);
      }
    }
    return seen.size;
  }, png.toString('base64'));
}

async function shoot(opened: OpenedPage, name: string): Promise<void> {
  const { page } = opened;
  await page.evaluate(() => document.fonts.ready);
  // Away from every control, so that none is drawn hovered.
  await page.mouse.move(0, 0);
  const size = page.viewportSize()!;
  const png = await page.screenshot({ path: join(folder, `${name}-${size.width}x${size.height}.png`), animations: 'disabled' });
  expect(await colours(page, png)).toBeGreaterThan(1);
}

const combinations = SIZES.flatMap((viewport) => (['light', 'dark'] as const).map((colorScheme) => ({ viewport, colorScheme })));

describe.each(combinations)('at $viewport.width×$viewport.height, $colorScheme', ({ viewport, colorScheme }) => {
  const tag = (name: string) => `${name}-${colorScheme}`;

  test.each([
    ['game-installing', 'Night Ferry'],
    ['game-playing', LONG_NAME],
    ['game-update', 'Salt Engine'],
  ])('the game page: %s', async (name, gameName) => {
    const opened = await suite.open({ viewport, colorScheme, config: { snapshot: ALL } });
    await opened.load();
    await select(opened.page, gameName);
    await shoot(opened, tag(name));
  });

  test('a close that hangs while an update downloads', async () => {
    const opened = await suite.open({ viewport, colorScheme, config: { snapshot: shown([hanging]) } });
    await opened.page.clock.setFixedTime(CHECKED + 6000);
    await opened.load();
    await select(opened.page, 'Kestrel Point');
    await opened.page.getByRole('button', { name: 'Force close' }).waitFor();
    await shoot(opened, tag('game-closing'));
  });

  test('an install of unknown size, with reduced motion', async () => {
    const opened = await suite.open({ viewport, colorScheme, reducedMotion: 'reduce', config: { snapshot: shown([preparing]) } });
    await opened.load();
    await select(opened.page, 'Night Ferry');
    await shoot(opened, tag('game-preparing-reduced'));
  });

  const dialogs: [name: string, game: string, open: (opened: OpenedPage) => Promise<void>][] = [
    ['dialog-install', 'Night Ferry', async ({ page }) => {
      await page.getByRole('button', { name: 'Install' }).click();
      await page.getByRole('dialog', { name: 'Install Night Ferry' }).waitFor();
    }],
    ['dialog-launch-options', LONG_NAME, async ({ page }) => {
      await page.getByRole('button', { name: 'Change' }).click();
      const options = page.getByRole('dialog', { name: `Launch options for ${LONG_NAME}` });
      await options.getByRole('textbox').fill('gamemoderun "%command% -windowed');
      await options.getByRole('button', { name: 'Save' }).click();
      await options.getByRole('alert').waitFor();
    }],
    ['dialog-uninstall', 'Salt Engine', async ({ page }) => {
      await page.getByRole('button', { name: 'More options' }).click();
      await page.getByRole('menuitem', { name: 'Uninstall…' }).click();
      await page.getByRole('dialog', { name: 'Uninstall Salt Engine?' }).getByRole('checkbox').waitFor();
    }],
    ['dialog-sign-in', 'Salt Engine', async ({ page, fake }) => {
      await fake.emit({ ...DIALOGS, sign_in: { code: 'WDJB-MJHT', url: 'https://catalogue.torvane.example/device?code=WDJB-MJHT' } });
      await page.getByRole('dialog', { name: 'Continue in your browser' }).waitFor();
    }],
  ];

  test.each(dialogs)('the game dialogs: %s', async (name, shownGame, open) => {
    const opened = await suite.open({
      viewport,
      colorScheme,
      config: {
        snapshot: DIALOGS,
        answers: { uninstall_extras: ['saves/slot-1.sav', 'saves/slot-2.sav', 'settings.ini', 'logs/last.log', 'shader-cache.bin'] },
        refusals: { set_launch_command: 'The launch command has a quote that isn’t closed.' },
      },
    });
    await opened.load();
    await select(opened.page, shownGame);
    await open(opened);
    await shoot(opened, tag(name));
  });

  test('the settings page', async () => {
    const ready = shown([], {
      launcher_update: {
        phase: 'ready',
        version: '0.2.0',
        notes: 'Faster installs on slow drives.\nThe game page shows which branch you play.',
        done_bytes: 31_000_000,
        total_bytes: 31_000_000,
        error: null,
        checked_ms: 1_700_000_000_000,
      },
    });
    const opened = await suite.open({ viewport, colorScheme, config: { snapshot: ready } });
    const { page } = opened;
    await page.clock.setFixedTime(CHECKED + 95_000);
    await opened.load();
    await page.locator('nav .settings', { hasText: 'Settings' }).click();
    await page.locator('main h1', { hasText: 'Settings' }).waitFor();
    await shoot(opened, tag('settings'));
    await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await shoot(opened, tag('settings-end'));
  });
});
