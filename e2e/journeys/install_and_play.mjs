// Installing into a second library added in Settings, with progress to
// watch; playing the game until it is closed; an update that arrives while
// it runs is staged and applied once it has ended.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  checkEmberTrail2NotApplied, checkEmberTrailInstalled, game, journey, publishEmberTrail2, until, untilEmberTrail2Applied,
} from '../support/harness.mjs';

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
  checkEmberTrailInstalled(installed, second);

  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.getByRole('button', { name: 'Running' }).waitFor();

  // A new version while the game runs: downloaded, not applied.
  publishEmberTrail2(world, server);
  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('nav').getByText('Ember Trail').click();
  await until('the update to be staged', async () => (await page.locator('main').innerText()).includes('2.0.0'));
  checkEmberTrail2NotApplied(installed);

  await page.getByRole('button', { name: 'Close game' }).click();
  await untilEmberTrail2Applied(installed);
  await page.locator('nav .row', { hasText: 'Ember Trail' }).getByText('2.0.0').waitFor();
  await page.getByText('is ready and installs when you close the game').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
