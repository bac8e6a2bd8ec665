// Damaged files (changed, cut short, deleted) found by Verify files and put
// right, byte for byte; the game's folder opened from its page.
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gameMenu, install, opened } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

const FILES = ['game.bin', 'data/level1.dat', 'data/level2.dat', 'start.sh'];
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

await journey('repair', async (world) => {
  const server = await world.catalogue();
  const openerFile = path.join(world.root, 'opened.txt');
  const app = await world.start({ api: server.url, env: { TORVANE_TEST_OPENED: openerFile } });
  await install(app, 'Ember Trail');
  const folder = (await app.game('ember-trail')).install_dir;
  const good = Object.fromEntries(FILES.map((file) => [file, digest(path.join(folder, file))]));

  const changed = readFileSync(path.join(folder, 'game.bin'));
  changed[12345] ^= 0xff;
  writeFileSync(path.join(folder, 'game.bin'), changed);
  truncateSync(path.join(folder, 'data/level1.dat'), 1000);
  rmSync(path.join(folder, 'data/level2.dat'));

  await gameMenu(app, 'Ember Trail', 'Verify files');
  await app.see('Repaired 3 files.');
  for (const file of FILES) check(digest(path.join(folder, file)) === good[file], `${file} is not as published`);
  await app.see({ button: 'Play', within: 'main' });

  // The system's file manager gets the install folder.
  await app.click({ button: 'Open folder', within: 'main dl' });
  const address = await opened(openerFile);
  check(address === `file://${folder}`, `the opener got ${address} for ${folder}`);
});
