// Installing into a second library added in Settings, with progress to
// watch; playing the game until it is closed; an update that arrives while
// it runs is staged and applied once it has ended.
import { spawnSync } from 'node:child_process';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { CATALOGUE_SERVER, check, game, journey, until } from '../support/harness.mjs';

await journey('install_and_play', async (world) => {
  const server = await world.catalogue();
  const answer = path.join(world.root, 'folder-answer.txt');
  const second = world.folder('second-library');
  writeFileSync(answer, `${second}\n`);
  const launcher = await world.launcher({
    api: server.url,
    // About five seconds for the 11 MB of Ember Trail, enough chunks to
    // measure a rate by.
    env: { TORVANE_TEST_FOLDER_FROM: answer, TORVANE_THROTTLE_BPS: '2500000' },
  });
  const page = await world.page(launcher.url);
  await page.locator('nav').getByText('Ember Trail').waitFor();

  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Add a library…' }).click();
  await page.getByText(second, { exact: true }).waitFor();

  await page.locator('nav').getByText('Ember Trail').click();
  await page.getByRole('button', { name: /^Install/ }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.getByRole('radio', { name: new RegExp(second) }).check();
  await dialog.getByRole('button', { name: 'Install' }).click();
  // Progress with its rate and the time left.
  await page.locator('p.status', { hasText: /\/s.* left/ }).waitFor();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  const installed = (await game(page, 'ember-trail')).install_dir;
  check(installed.startsWith(`${second}/`), `installed in ${installed}`);
  check(statSync(path.join(installed, 'game.bin')).size === 6 << 20, 'the game file is incomplete');
  check((statSync(path.join(installed, 'start.sh')).mode & 0o111) !== 0, 'the launch file is not executable');

  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.getByRole('button', { name: 'Running' }).waitFor();

  // A new version while the game runs: downloaded, not applied.
  const source = world.folder('ember-2.0');
  writeFileSync(path.join(source, 'start.sh'), '#!/bin/sh\nexec sleep 3600\n', { mode: 0o755 });
  writeFileSync(path.join(source, 'game.bin'), Buffer.alloc(1 << 16, 7));
  const published = spawnSync(CATALOGUE_SERVER, ['publish', '--data', server.data, '--game', 'ember-trail',
    '--version', '2.0.0', '--folder', source, '--launch', 'start.sh'], { encoding: 'utf8' });
  check(published.status === 0, `publish failed: ${published.stderr}`);
  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('nav').getByText('Ember Trail').click();
  await until('the update to be staged', async () => (await page.locator('main').innerText()).includes('2.0.0'));
  check(statSync(path.join(installed, 'game.bin')).size === 6 << 20, 'the update was applied while the game ran');

  await page.getByRole('button', { name: 'Close game' }).click();
  await until('the staged update to be applied', () => {
    try {
      return statSync(path.join(installed, 'game.bin')).size === 1 << 16;
    } catch {
      return false;
    }
  });
  check(!existsSync(path.join(installed, 'data/level1.dat')), 'a file the new version dropped is still there');
  await page.locator('nav .row', { hasText: 'Ember Trail' }).getByText('2.0.0').waitFor();
  await page.getByText('is ready and installs when you close the game').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
