// The shell with a catalogue of 30 games at the window's first size, light
// and dark, kept for people to look at (TORVANE_PAGE_SHOTS, else a temporary folder).
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { catalogue, snapshot } from './support/fixtures.js';
import { pageSuite } from './support/suite';

const suite = pageSuite();
const folder = process.env.TORVANE_PAGE_SHOTS ?? mkdtempSync(join(tmpdir(), 'torvane-shots-'));
mkdirSync(folder, { recursive: true });

const games = catalogue(30);
const shown = snapshot({
  games,
  account: { email: 'ada.lovelace@example.com', name: 'Ada Lovelace' },
  settings: { ...snapshot().settings, hidden: [games[5].slug, games[9].slug] },
});

test.each(['light', 'dark'] as const)('the shell in the %s scheme', async (colorScheme) => {
  const { page, load } = await suite.open({ colorScheme, config: { snapshot: shown } });
  await load();
  await expect.poll(() => page.locator('nav ul .row').count()).toBeGreaterThan(20);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(folder, `shell-${colorScheme}.png`) });

  await page.locator('nav ul .row').nth(2).click({ button: 'right' });
  await page.locator('[role=menu]').waitFor();
  await page.waitForFunction(() => document.querySelector('[role=menu]')?.contains(document.activeElement) === true);
  await page.screenshot({ path: join(folder, `menu-${colorScheme}.png`) });
});
