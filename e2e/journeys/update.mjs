// A new version published while the game is installed, with automatic
// downloads off: "Update" after a check, and the update fetches only the
// chunks that changed.
import { cpSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { install } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

const chunkRequests = (server) => server.child.output.split('\n').filter((line) => /^GET \/cdn\/chunks\//.test(line)).length;

await journey('update', async (world) => {
  const server = await world.catalogue();
  const app = await world.start({ api: server.url });
  await app.click({ button: 'Settings' });
  await app.tick('Download updates automatically', false);
  await app.click({ button: 'Save settings' });
  await app.see('Settings saved.');
  check((await app.snapshot()).settings.auto_download === false, 'the setting was not saved');
  await install(app, 'Ember Trail');
  const installing = chunkRequests(server);
  const folder = (await app.game('ember-trail')).install_dir;

  // The studio changes 64 KiB in the middle of the biggest file.
  const source = path.join(world.root, 'ember-1.3');
  cpSync(folder, source, { recursive: true, filter: (file) => !path.basename(file).startsWith('.torvane') });
  const changed = readFileSync(path.join(source, 'game.bin'));
  changed.fill(0x5a, 3 << 20, (3 << 20) + (64 << 10));
  writeFileSync(path.join(source, 'game.bin'), changed);
  world.publish(server, { game: 'ember-trail', version: '1.3.0', folder: source });

  await app.click({ button: 'Settings' });
  await app.click({ button: 'Check now' });
  await app.click({ text: 'Ember Trail', within: 'nav' });
  await app.see({ css: 'main .headline', text: 'Version 1.3.0 is out. You have 1.1.0.' });
  await app.click({ button: /^Update/, within: 'main' });
  await app.see({ css: 'nav .row', text: '1.3.0' });
  await app.see({ button: 'Play', within: 'main' });

  const updating = chunkRequests(server) - installing;
  console.log(`chunks fetched: ${installing} to install, ${updating} to update`);
  check(updating >= 1 && updating <= 3, `the update fetched ${updating} chunks`);
  check(readFileSync(path.join(folder, 'game.bin')).equals(changed), 'game.bin is not the new version');
});
