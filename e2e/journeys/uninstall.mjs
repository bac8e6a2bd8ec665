// Uninstalling with the files the game made itself: what the dialog lists is
// deleted, and nothing else in the library is touched; uninstalling without
// them leaves them where they are.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gameMenu, install } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

await journey('uninstall', async (world) => {
  const server = await world.catalogue();
  const app = await world.start({ api: server.url });
  await install(app, 'Tiny Orbit');
  await install(app, 'Ember Trail');
  const orbit = (await app.game('tiny-orbit')).install_dir;
  const ember = (await app.game('ember-trail')).install_dir;
  const library = path.join(app.data, 'library');
  // What the games wrote while they were played, and a note of the user's beside the games.
  mkdirSync(path.join(orbit, 'saves'));
  writeFileSync(path.join(orbit, 'saves/slot1.sav'), 'level 3');
  writeFileSync(path.join(orbit, 'settings.ini'), 'volume=7');
  writeFileSync(path.join(ember, 'ember.sav'), 'checkpoint 2');
  writeFileSync(path.join(library, 'notes.txt'), 'mine');
  const emberBefore = readFileSync(path.join(ember, 'game.bin'));

  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await gameMenu(app, 'Tiny Orbit', 'Uninstall…');
  await app.see({ text: 'Also delete 2 other files the game created, like saves and settings', within: 'dialog[open]' });
  const listed = (await app.text('dialog[open] .names')).split(', ').sort();
  check(JSON.stringify(listed) === JSON.stringify(['saves/slot1.sav', 'settings.ini']), `the dialog lists ${listed}`);
  await app.tick({ label: /^Also delete 2 other files/, within: 'dialog[open]' });
  await app.shot('dialog');
  await app.click({ button: 'Uninstall', within: 'dialog[open]' });

  await app.see({ css: 'nav .row', text: 'Tiny Orbit' });
  await app.see({ button: /^Install/, within: 'main' });
  check(!existsSync(orbit), `${orbit} is still there`);
  check(readFileSync(path.join(library, 'notes.txt'), 'utf8') === 'mine', "the user's note changed");
  check(readFileSync(path.join(ember, 'game.bin')).equals(emberBefore), 'the other game changed');
  check(existsSync(path.join(library, 'library.json')), 'the library lost its record');

  // Left unticked, the file the game made stays, alone in its folder.
  await app.click({ text: 'Ember Trail', within: 'nav' });
  await app.see({ button: 'Play', within: 'main' });
  await gameMenu(app, 'Ember Trail', 'Uninstall…');
  await app.see({ text: 'Also delete 1 other file the game created, like saves and settings', within: 'dialog[open]' });
  await app.click({ button: 'Uninstall', within: 'dialog[open]' });
  await app.see({ button: /^Install/, within: 'main' });
  check(JSON.stringify(readdirSync(ember)) === JSON.stringify(['ember.sav']), `the folder holds ${readdirSync(ember)}`);
  check(readFileSync(path.join(ember, 'ember.sav'), 'utf8') === 'checkpoint 2', "the game's own file changed");
});
