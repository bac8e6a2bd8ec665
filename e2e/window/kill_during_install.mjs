// The launcher's process killed (SIGKILL) in the middle of an install while a
// game runs, and started again on the same window port with a new driver
// session: the game being installed is not shown as installed and installs
// whole through a new install, and the running game is adopted.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { check } from '../support/harness.mjs';
import { WindowLauncher, installInWindow, windowJourney } from '../support/window.mjs';

await windowJourney('window_kill_during_install', async (world) => {
  const server = await world.catalogue();
  // Ember Trail's 11 MB take about ten seconds.
  let launcher = await WindowLauncher.start(world, { api: server.url, env: { TORVANE_THROTTLE_BPS: '1200000' } });
  await installInWindow(launcher, 'Tiny Orbit');
  await launcher.click('main button', 'Play');
  await launcher.waitForButton('Running');

  await launcher.click('nav *', 'Ember Trail');
  await launcher.waitForText('main h1', 'Ember Trail');
  await launcher.click('main button', '^Install', { exact: false });
  await launcher.waitFor(`[...document.querySelectorAll('p.status')].some(p => /[1-9][\\d.]* MB of .* downloaded/.test(p.textContent))`, 'some of the download');
  const killed = launcher.child.process.pid;
  await launcher.stop('SIGKILL');

  launcher = await WindowLauncher.start(world, { xdg: launcher.xdg, api: server.url, inspector: launcher.inspector });
  check(launcher.child.process.pid !== killed, 'the same launcher is still running');
  await launcher.click('nav *', 'Tiny Orbit');
  await launcher.waitForButton('Running');
  const ember = await launcher.game('ember-trail');
  check(ember.status === 'not_installed' && ember.installed_version === null, `Ember Trail shows as ${ember.status}`);

  await installInWindow(launcher, 'Ember Trail');
  const folder = (await launcher.game('ember-trail')).install_dir;
  check(readFileSync(path.join(folder, 'game.bin')).length === 6 << 20, 'game.bin is cut short');
  check(readFileSync(path.join(folder, 'data/level2.dat')).length === 3 << 20, 'level2.dat is cut short');

  await launcher.click('nav *', 'Tiny Orbit');
  await launcher.click('main button', 'Close game');
  await launcher.waitForButton('Play');
});
