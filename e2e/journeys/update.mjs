// A new version published while the game is installed: "Update" after a
// check, and the update fetches only the chunks that changed.
import { cpSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, install, journey, snapshot, until } from '../support/harness.mjs';

const chunkRequests = (server) => server.child.output.split('\n').filter((line) => /^GET \/cdn\/chunks\//.test(line)).length;

await journey('update', async (world) => {
  const server = await world.catalogue();
  const launcher = await world.launcher({ api: server.url });
  const page = await world.page(launcher.url);
  await page.getByText('Settings', { exact: true }).click();
  await page.getByLabel('Download updates automatically').uncheck();
  await page.getByRole('button', { name: 'Save settings' }).click();
  await until('the setting to be saved', async () => (await snapshot(page)).settings.auto_download === false);
  await install(page, 'Ember Trail');
  const installing = chunkRequests(server);
  const folder = (await game(page, 'ember-trail')).install_dir;

  // The studio changes 64 KiB in the middle of the biggest file.
  const source = path.join(world.root, 'ember-1.3');
  cpSync(folder, source, { recursive: true, filter: (file) => !path.basename(file).startsWith('.torvane') });
  const changed = readFileSync(path.join(source, 'game.bin'));
  changed.fill(0x5a, 3 << 20, (3 << 20) + (64 << 10));
  writeFileSync(path.join(source, 'game.bin'), changed);
  world.publish(server, { game: 'ember-trail', version: '1.3.0', folder: source });

  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('nav').getByText('Ember Trail').click();
  await page.getByRole('button', { name: /^Update/ }).click();
  await page.locator('nav .row', { hasText: 'Ember Trail' }).getByText('1.3.0').waitFor();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();

  const updating = chunkRequests(server) - installing;
  console.log(`chunks fetched: ${installing} to install, ${updating} to update`);
  check(updating >= 1 && updating <= 3, `the update fetched ${updating} chunks`);
  check(readFileSync(path.join(folder, 'game.bin')).equals(changed), 'game.bin is not the new version');
  return page;
});
