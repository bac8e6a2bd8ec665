// First start: no settings file, the default library, the catalogue; with its
// server gone the offline line, a start without it "No connection", and the
// catalogue back once the server returns.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { check, journey } from '../support/harness.mjs';

await journey('first_start', async (world) => {
  const server = await world.catalogue();
  let app = await world.start({ api: server.url });

  await app.see({ text: 'Ember Trail', within: 'nav' });
  await app.see({ text: 'Tiny Orbit', within: 'nav' });
  check((await app.count({ text: 'Hidden Grove', within: 'nav' })) === 0, 'a private game shows to nobody signed in');
  await app.see({ css: 'main h1', text: 'Ember Trail' });

  await app.click({ button: 'Settings' });
  await app.see(path.join(app.data, 'library'));
  await app.see({ text: 'Default', within: 'main' });
  // Not made until an install goes there, and offered all the same.
  await app.see({ css: 'main .libraries .meta', text: / free$/ });
  check((await app.count({ css: 'main', text: 'Not found. Is its drive connected?' })) === 0, 'the default library shows as a drive not connected');
  check(!existsSync(path.join(app.data, 'library')), 'starting made the default library');
  check(!existsSync(path.join(app.data, 'settings.json')), 'starting wrote the settings');

  // The server goes away: what was listed stays, with the offline line.
  await server.child.stop();
  await app.click({ button: 'Check now' });
  await app.see({ css: 'p.offline', text: "Showing what's installed." });

  // A start without the server has nothing to show.
  const exit = await app.quit();
  check(exit.code === 0, `closing the window ended the launcher with ${JSON.stringify(exit)}`);
  app = await app.again({ api: server.url });
  await app.see({ css: 'main h1', text: 'No connection' });
  await app.see({ css: 'main p', text: `The launcher is looking for it at ${server.url}.` });

  // The server returns on its address; the next check finds it.
  await world.catalogue({ data: server.data, port: server.port });
  await app.click({ button: 'Change the server address' });
  await app.click({ button: 'Check now' });
  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await app.see({ css: 'main h1', text: 'Tiny Orbit' });
  await app.lose({ css: 'p.offline' });
  await app.see({ button: /^Install/, within: 'main' });
});
