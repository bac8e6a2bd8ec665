// The launcher killed (SIGKILL) in the middle of an install while a game
// runs, and started again (in the window, on the same inspector port with a
// new driver session): the game being installed is not shown as installed
// and installs whole through a new install, and the running game is adopted.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { gameMenu, install } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

await journey('kill_during_install', async (world) => {
  const server = await world.catalogue();
  // Ember Trail's 11 MB take about ten seconds.
  let app = await world.start({ api: server.url, env: { TORVANE_THROTTLE_BPS: '1200000' } });
  await install(app, 'Tiny Orbit');
  await app.click({ button: 'Play', within: 'main' });
  await app.see({ button: 'Running', within: 'main' });

  await app.click({ text: 'Ember Trail', within: 'nav' });
  await app.see({ css: 'main h1', text: 'Ember Trail' });
  await app.click({ button: /^Install/, within: 'main' });
  await app.see({ css: 'main p.status', text: /[1-9][\d.]* MB of .* downloaded/ });
  const killed = app.child.process.pid;
  await app.kill();

  app = await app.again({ api: server.url });
  check(app.child.process.pid !== killed, 'the same launcher is still running');
  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await app.see({ button: 'Running', within: 'main' });
  const ember = await app.game('ember-trail');
  check(ember.status === 'not_installed' && ember.installed_version === null, `Ember Trail shows as ${ember.status}`);

  await install(app, 'Ember Trail');
  const folder = (await app.game('ember-trail')).install_dir;
  // Version 1.1.0's files as the demo made them: level2 differs from 1.0.0 in one stretch.
  check(readFileSync(path.join(folder, 'game.bin')).length === 6 << 20, 'game.bin is cut short');
  check(readFileSync(path.join(folder, 'data/level2.dat')).length === 3 << 20, 'level2.dat is cut short');
  await gameMenu(app, 'Ember Trail', 'Verify files');
  await app.see('Every file checked out.');

  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await app.click({ button: 'Close game', within: 'main' });
  await app.see({ button: 'Play', within: 'main' });
});
