// First start: no settings file, the default library, the catalogue; without
// its server "No connection", and the catalogue back once the server is.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { check, journey } from '../support/harness.mjs';

await journey('first_start', async (world) => {
  const server = await world.catalogue();
  let launcher = await world.launcher({ api: server.url });
  let page = await world.page(launcher.url);

  const nav = page.locator('nav');
  await nav.getByText('Ember Trail').waitFor();
  await nav.getByText('Tiny Orbit').waitFor();
  check((await nav.getByText('Hidden Grove').count()) === 0, 'a private game shows to nobody signed in');
  await page.locator('main h1', { hasText: 'Ember Trail' }).waitFor();

  await page.getByText('Settings', { exact: true }).click();
  await page.getByText(path.join(launcher.data, 'library'), { exact: true }).waitFor();
  await page.getByText('Default', { exact: true }).waitFor();
  check(!existsSync(path.join(launcher.data, 'settings.json')), 'starting wrote the settings');

  // The server goes away: what was listed stays, with the offline line.
  await server.child.stop();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('p.offline', { hasText: "Showing what's installed." }).waitFor();

  // A start without the server has nothing to show.
  await page.close();
  await launcher.child.stop();
  launcher = await world.launcher({ xdg: launcher.xdg, api: server.url });
  page = await world.page(launcher.url);
  await page.locator('main h1', { hasText: 'No connection' }).waitFor();
  await page.getByText(`The launcher is looking for it at ${server.url}.`).waitFor();

  // The server returns on its address; the next check finds it.
  await world.catalogue({ data: server.data, port: server.port });
  await page.getByRole('button', { name: 'Change the server address' }).click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await page.locator('nav').getByText('Tiny Orbit').click();
  await page.locator('main h1', { hasText: 'Tiny Orbit' }).waitFor();
  await page.locator('p.offline').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Install' }).waitFor();
  return page;
});
