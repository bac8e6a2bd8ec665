// Damaged files (changed, cut short, deleted) found by Verify files and put
// right, byte for byte.
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, gameMenu, install, journey } from '../support/harness.mjs';

const FILES = ['game.bin', 'data/level1.dat', 'data/level2.dat', 'start.sh'];
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

await journey('repair', async (world) => {
  const server = await world.catalogue();
  const launcher = await world.launcher({ api: server.url });
  const page = await world.page(launcher.url);
  await install(page, 'Ember Trail');
  const folder = (await game(page, 'ember-trail')).install_dir;
  const good = Object.fromEntries(FILES.map((file) => [file, digest(path.join(folder, file))]));

  const changed = readFileSync(path.join(folder, 'game.bin'));
  changed[12345] ^= 0xff;
  writeFileSync(path.join(folder, 'game.bin'), changed);
  truncateSync(path.join(folder, 'data/level1.dat'), 1000);
  rmSync(path.join(folder, 'data/level2.dat'));

  await gameMenu(page, 'Ember Trail', 'Verify files');
  await page.getByText('Repaired 3 files.', { exact: true }).waitFor();
  for (const file of FILES) check(digest(path.join(folder, file)) === good[file], `${file} is not as published`);
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
