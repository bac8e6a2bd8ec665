// The launcher killed (SIGKILL) in the middle of an install while a game
// runs: started again, the game being installed is not shown as installed
// and installs whole through a new install, and the running game is adopted.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, gameMenu, install, journey } from '../support/harness.mjs';

await journey('kill_during_install', async (world) => {
  const server = await world.catalogue();
  // Ember Trail's 11 MB take about ten seconds.
  const env = { TORVANE_THROTTLE_BPS: '1200000' };
  let launcher = await world.launcher({ api: server.url, env });
  let page = await world.page(launcher.url);
  await install(page, 'Tiny Orbit');
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.getByRole('button', { name: 'Running' }).waitFor();

  await page.locator('nav').getByText('Ember Trail').click();
  await page.getByRole('button', { name: /^Install/ }).click();
  await page.locator('p.status', { hasText: /[1-9][\d.]* MB of .* downloaded/ }).waitFor();
  await launcher.child.stop('SIGKILL');
  await page.close();

  launcher = await world.launcher({ xdg: launcher.xdg, api: server.url, env: {} });
  page = await world.page(launcher.url);
  await page.locator('nav').getByText('Tiny Orbit').click();
  await page.getByRole('button', { name: 'Running' }).waitFor();
  const ember = await game(page, 'ember-trail');
  check(ember.status === 'not_installed' && ember.installed_version === null, `Ember Trail shows as ${ember.status}`);

  await install(page, 'Ember Trail');
  const folder = (await game(page, 'ember-trail')).install_dir;
  // Version 1.1.0's files as the demo made them: level2 differs from 1.0.0 in one stretch.
  check(readFileSync(path.join(folder, 'game.bin')).length === 6 << 20, 'game.bin is cut short');
  check(readFileSync(path.join(folder, 'data/level2.dat')).length === 3 << 20, 'level2.dat is cut short');
  await gameMenu(page, 'Ember Trail', 'Verify files');
  await page.getByText('Every file checked out.', { exact: true }).waitFor();

  await page.locator('nav').getByText('Tiny Orbit').click();
  await page.getByRole('button', { name: 'Close game' }).click();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
