// Five installs of different games at once, each ending with its files as
// published.
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, journey, snapshot, until } from '../support/harness.mjs';

const EXTRA = ['Comet Cup', 'Drift Moss', 'Lantern Bay'];
const slugOf = (name) => name.toLowerCase().replace(/ /g, '-');

await journey('parallel_installs', async (world) => {
  const server = await world.catalogue();
  // Three more small games beside the demo's two public ones.
  const published = {};
  for (const name of EXTRA) {
    const source = world.folder('sources', slugOf(name));
    writeFileSync(path.join(source, 'start.sh'), '#!/bin/sh\nexec sleep 3600\n', { mode: 0o755 });
    published[slugOf(name)] = randomBytes(700 << 10);
    writeFileSync(path.join(source, 'data.bin'), published[slugOf(name)]);
    world.publish(server, { game: slugOf(name), name, version: '1.0.0', folder: source });
  }
  // Slow enough that all five run at the same time.
  const launcher = await world.launcher({ api: server.url, env: { TORVANE_THROTTLE_BPS: '3000000' } });
  const page = await world.page(launcher.url);
  const names = ['Ember Trail', 'Tiny Orbit', ...EXTRA];
  for (const name of names) {
    await page.locator('nav').getByText(name, { exact: true }).click();
    await page.locator('main h1', { hasText: name }).waitFor();
    await page.getByRole('button', { name: /^Install/ }).click();
    await page.getByRole('progressbar').waitFor();
  }
  await until('all five to be installed', async () => {
    const games = (await snapshot(page)).games;
    return names.every((name) => games.find((entry) => entry.name === name)?.status === 'up_to_date');
  });
  for (const name of EXTRA) {
    const folder = (await game(page, slugOf(name))).install_dir;
    check(readFileSync(path.join(folder, 'data.bin')).equals(published[slugOf(name)]), `${name}'s file is wrong`);
  }
  check(readFileSync(path.join((await game(page, 'tiny-orbit')).install_dir, 'orbit.bin')).length === 1 << 20, 'Tiny Orbit is cut');
  await page.locator('nav').getByText('Lantern Bay').click();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
