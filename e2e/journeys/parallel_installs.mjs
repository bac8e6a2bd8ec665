// Five installs of different games at once, each ending with its files as
// published, one of them of the build for another platform, chosen before
// it starts; a game that ignores the polite close, closed by force.
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, journey, until } from '../support/harness.mjs';

const EXTRA = ['Comet Cup', 'Drift Moss', 'Lantern Bay'];
const slugOf = (name) => name.toLowerCase().replace(/ /g, '-');
// Drift Moss ignores SIGTERM, and so does the sleep it runs.
const STUBBORN = '#!/bin/sh\ntrap "" TERM\nexec sleep 3600\n';
// Lantern Bay's one build is for Linux and for Windows.
const PLATFORMS = { 'lantern-bay': ['linux-x86_64', 'windows-x86_64'] };

await journey('parallel_installs', async (world) => {
  const server = await world.catalogue();
  // Three more small games beside the demo's two public ones.
  const published = {};
  for (const name of EXTRA) {
    const slug = slugOf(name);
    const source = world.folder('sources', slug);
    writeFileSync(path.join(source, 'start.sh'), slug === 'drift-moss' ? STUBBORN : '#!/bin/sh\nexec sleep 3600\n', { mode: 0o755 });
    published[slug] = randomBytes(700 << 10);
    writeFileSync(path.join(source, 'data.bin'), published[slug]);
    world.publish(server, { game: slug, name, version: '1.0.0', folder: source, platforms: PLATFORMS[slug] });
  }
  // Slow enough that all five run at the same time.
  const app = await world.start({ api: server.url, env: { TORVANE_THROTTLE_BPS: '3000000' } });
  const names = ['Ember Trail', 'Tiny Orbit', ...EXTRA];
  for (const name of names) {
    await app.click({ text: name, within: 'nav' });
    await app.see({ css: 'main h1', text: name });
    if (name === 'Lantern Bay') {
      await app.choose('Install for', 'windows-x86_64');
      await app.see({ css: 'main .platform .hint', text: 'This build is for Windows (x86-64). It may not run on this computer.' });
    }
    await app.click({ button: /^Install/, within: 'main' });
    await app.see({ css: 'main [role=progressbar]' });
  }
  await until('all five to be installed', async () => {
    const games = (await app.snapshot()).games;
    return names.every((name) => games.find((entry) => entry.name === name)?.status === 'up_to_date');
  });
  for (const name of EXTRA) {
    const folder = (await app.game(slugOf(name))).install_dir;
    check(readFileSync(path.join(folder, 'data.bin')).equals(published[slugOf(name)]), `${name}'s file is wrong`);
  }
  check(readFileSync(path.join((await app.game('tiny-orbit')).install_dir, 'orbit.bin')).length === 1 << 20, 'Tiny Orbit is cut');
  check(server.child.output.includes('GET /cdn/manifests/lantern-bay/1.0.0/windows-x86_64.json 200'),
    "Lantern Bay's Windows build was not the one fetched");
  await app.click({ text: 'Lantern Bay', within: 'nav' });
  await app.see({ css: 'main dd', text: 'Windows (x86-64) build' });
  await app.see({ button: 'Play', within: 'main' });

  // Asked to close, Drift Moss stays; after five seconds the page offers the force.
  await app.click({ text: 'Drift Moss', within: 'nav' });
  await app.click({ button: 'Play', within: 'main' });
  await app.see({ button: 'Running', within: 'main' });
  await app.click({ button: 'Close game', within: 'main' });
  await app.see({ css: 'main .headline', text: 'Closing the game.' });
  await app.see({ css: 'main .headline', text: "The game hasn't closed. It may be waiting for you, or stuck." });
  check((await app.game('drift-moss')).running, 'Drift Moss closed on the polite request');
  await app.shot('stuck');
  await app.click({ button: 'Force close', within: 'main' });
  await app.see({ button: 'Play', within: 'main' });
  check(!(await app.game('drift-moss')).running, 'Drift Moss still runs');
});
