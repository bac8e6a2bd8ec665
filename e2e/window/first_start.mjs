// First start in the real window: no settings file, the default library, the
// catalogue; with its server gone the offline line, a start without it "No
// connection", and the catalogue back once the server returns.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { check } from '../support/harness.mjs';
import { WindowLauncher, windowJourney } from '../support/window.mjs';

await windowJourney('window_first_start', async (world) => {
  const server = await world.catalogue();
  let launcher = await WindowLauncher.start(world, { api: server.url });

  await launcher.waitForText('nav', 'Ember Trail');
  await launcher.waitForText('nav', 'Tiny Orbit');
  check(!(await launcher.execute(`return ${WindowLauncher.has('nav', 'Hidden Grove')};`)),
    'a private game shows to nobody signed in');
  await launcher.waitForText('main h1', 'Ember Trail');

  await launcher.click('*', 'Settings');
  await launcher.waitForText('main', path.join(launcher.data, 'library'));
  await launcher.waitForText('main', 'Default');
  check(!existsSync(path.join(launcher.data, 'settings.json')), 'starting wrote the settings');

  // The server goes away: what was listed stays, with the offline line.
  await server.child.stop();
  await launcher.click('button', 'Check now');
  await launcher.waitForText('p.offline', "Showing what's installed.");

  // A start without the server has nothing to show.
  const exit = await launcher.close();
  check(exit.code === 0, `closing the window ended the launcher with ${JSON.stringify(exit)}`);
  launcher = await WindowLauncher.start(world, { xdg: launcher.xdg, api: server.url, inspector: launcher.inspector });
  await launcher.waitForText('main h1', 'No connection');
  await launcher.waitForText('main', `The launcher is looking for it at ${server.url}.`);

  // The server returns on its address; the next check finds it.
  await world.catalogue({ data: server.data, port: server.port });
  await launcher.click('button', 'Change the server address');
  await launcher.click('button', 'Check now');
  await launcher.click('nav *', 'Tiny Orbit');
  await launcher.waitForText('main h1', 'Tiny Orbit');
  await launcher.waitFor("!document.querySelector('p.offline')", 'the offline line to go');
  await launcher.waitFor("[...document.querySelectorAll('main button')].some(b => b.textContent.trim().startsWith('Install'))", 'the Install button');
});
