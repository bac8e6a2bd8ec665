// Installing into a second library added in Settings, with progress to
// watch, a first try cancelled halfway; playing the game until it is closed;
// an update that arrives while it runs is staged and applied once it has
// ended; another game into the built-in default library beside it.
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  check, checkEmberTrail2NotApplied, checkEmberTrailInstalled, journey, publishEmberTrail2, untilEmberTrail2Applied,
} from '../support/harness.mjs';

await journey('install_and_play', async (world) => {
  const server = await world.catalogue();
  const answer = path.join(world.root, 'folder-answer.txt');
  const second = world.folder('second-library');
  writeFileSync(answer, `${second}\n`);
  const app = await world.start({
    api: server.url,
    // About five seconds for the 11 MB of Ember Trail, enough to watch.
    env: { TORVANE_TEST_FOLDER_FROM: answer, TORVANE_THROTTLE_BPS: '2500000' },
  });
  await app.see({ text: 'Ember Trail', within: 'nav' });

  await app.click({ button: 'Settings' });
  await app.click({ button: 'Add a library…' });
  await app.see({ text: second, within: 'main' });

  await app.click({ text: 'Ember Trail', within: 'nav' });
  const chooseSecond = async () => {
    await app.click({ button: /^Install/, within: 'main' });
    await app.tick({ label: second, within: 'dialog[open]' });
    await app.click({ button: 'Install', within: 'dialog[open]' });
  };
  // Cancelled while it downloads: its folder is kept for the next try, no file of it is in place.
  await chooseSecond();
  await app.see({ css: 'main p.status', text: / downloaded/ });
  await app.click({ button: 'Cancel', within: 'main' });
  await app.see({ button: /^Install/, within: 'main' });
  const cancelled = await app.game('ember-trail');
  check(cancelled.status === 'not_installed' && cancelled.installed_version === null, `a cancelled install left ${cancelled.status}`);
  check(!existsSync(path.join(cancelled.install_dir, 'game.bin')), 'a cancelled install put its files in place');

  await chooseSecond();
  // Progress with its rate and the time left.
  await app.see({ css: 'main p.status', text: /\/s.* left/ });
  await app.see({ button: 'Play', within: 'main' });
  const installed = (await app.game('ember-trail')).install_dir;
  checkEmberTrailInstalled(installed, second);

  await app.click({ button: 'Play', within: 'main' });
  await app.see({ button: 'Running', within: 'main' });

  // A new version while the game runs: downloaded, not applied.
  publishEmberTrail2(world, server);
  await app.click({ button: 'Settings' });
  await app.click({ button: 'Check now' });
  await app.click({ text: 'Ember Trail', within: 'nav' });
  await app.see({ css: 'main', text: '2.0.0' });
  checkEmberTrail2NotApplied(installed);

  await app.click({ button: 'Close game', within: 'main' });
  await untilEmberTrail2Applied(installed);
  await app.see({ css: 'nav .row', text: /Ember Trail.*2\.0\.0/ });
  await app.lose({ css: 'main', text: 'is ready and installs when you close the game' });
  await app.see({ button: 'Play', within: 'main' });

  // The built-in default library, not made yet, is offered beside the second
  // one, and the install into it makes it.
  const builtin = path.join(app.data, 'library');
  check(!existsSync(builtin), 'the default library was made before an install went there');
  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await app.click({ button: /^Install/, within: 'main' });
  await app.tick({ label: builtin, within: 'dialog[open]' });
  await app.click({ button: 'Install', within: 'dialog[open]' });
  await app.see({ button: 'Play', within: 'main' });
  const orbit = (await app.game('tiny-orbit')).install_dir;
  check(orbit.startsWith(`${builtin}/`), `Tiny Orbit went to ${orbit}`);
  check(existsSync(path.join(builtin, 'library.json')), 'the install did not make the default library');
});
