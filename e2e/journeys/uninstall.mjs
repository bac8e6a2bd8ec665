// Uninstalling with the files the game made itself: what the dialog lists is
// deleted, and nothing else in the library is touched.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, gameMenu, install, journey } from '../support/harness.mjs';

await journey('uninstall', async (world) => {
  const server = await world.catalogue();
  const launcher = await world.launcher({ api: server.url });
  const page = await world.page(launcher.url);
  await install(page, 'Tiny Orbit');
  await install(page, 'Ember Trail');
  const orbit = (await game(page, 'tiny-orbit')).install_dir;
  const ember = (await game(page, 'ember-trail')).install_dir;
  const library = path.join(launcher.data, 'library');
  // What the game wrote while it was played, and a note of the user's beside the games.
  mkdirSync(path.join(orbit, 'saves'));
  writeFileSync(path.join(orbit, 'saves/slot1.sav'), 'level 3');
  writeFileSync(path.join(orbit, 'settings.ini'), 'volume=7');
  writeFileSync(path.join(library, 'notes.txt'), 'mine');
  const emberBefore = readFileSync(path.join(ember, 'game.bin'));

  await page.locator('nav').getByText('Tiny Orbit').click();
  await gameMenu(page, 'Tiny Orbit', 'Uninstall…');
  const dialog = page.locator('dialog[open]');
  await dialog.getByText('Also delete 2 other files the game created, like saves and settings').waitFor();
  const listed = (await dialog.locator('.names').innerText()).split(', ').sort();
  check(JSON.stringify(listed) === JSON.stringify(['saves/slot1.sav', 'settings.ini']), `the dialog lists ${listed}`);
  await dialog.getByRole('checkbox').check();
  await world.shot(page, 'dialog');
  await dialog.getByRole('button', { name: 'Uninstall' }).click();

  await page.locator('nav .row', { hasText: 'Tiny Orbit' }).waitFor();
  await page.getByRole('button', { name: /^Install/ }).waitFor();
  check(!existsSync(orbit), `${orbit} is still there`);
  check(readFileSync(path.join(library, 'notes.txt'), 'utf8') === 'mine', "the user's note changed");
  check(readFileSync(path.join(ember, 'game.bin')).equals(emberBefore), 'the other game changed');
  check(existsSync(path.join(library, 'library.json')), 'the library lost its record');
  await page.locator('nav').getByText('Ember Trail').click();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
