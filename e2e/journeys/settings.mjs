// Settings as saved: another server address (which signs the user out), the
// check interval and a game's launch command, all still there after the
// launcher starts again.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { check, gameMenu, install, journey } from '../support/harness.mjs';

const COMMAND = 'env TORVANE_DEMO=1 %command%';

async function openSettings(page) {
  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Save settings' }).waitFor();
}

await journey('settings', async (world) => {
  const first = await world.catalogue();
  const second = await world.catalogue({ data: world.folder('second-server') });
  let launcher = await world.launcher({ api: first.url });
  let page = await world.page(launcher.url);
  const nav = page.locator('nav');
  await nav.getByRole('button', { name: /Sign in/ }).click();
  await nav.getByText('player@example.com').waitFor();

  await openSettings(page);
  await page.getByLabel('Server address').fill(second.url);
  await page.getByRole('slider').fill('120');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await page.getByText('Signed out because the update server changed.', { exact: true }).waitFor();
  await nav.getByRole('button', { name: /Sign in/ }).waitFor();

  await install(page, 'Tiny Orbit');
  await gameMenu(page, 'Tiny Orbit', 'Launch options…');
  await page.locator('dialog[open] input').fill(COMMAND);
  await page.locator('dialog[open]').getByRole('button', { name: 'Save' }).click();
  await page.locator('main code', { hasText: COMMAND }).waitFor();

  // Started again without the address in its environment: it comes from the file.
  await page.close();
  await launcher.child.stop();
  launcher = await world.launcher({ xdg: launcher.xdg });
  page = await world.page(launcher.url);
  await page.locator('nav').getByText('Tiny Orbit').click();
  await page.locator('main code', { hasText: COMMAND }).waitFor();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  await openSettings(page);
  check((await page.getByLabel('Server address').inputValue()) === second.url, 'the server address was not kept');
  await page.getByText('Check for updates every 120 seconds').waitFor();
  const saved = JSON.parse(readFileSync(path.join(launcher.data, 'settings.json'), 'utf8'));
  check(saved.launch_commands['tiny-orbit'] === COMMAND, 'settings.json lost the launch command');
  check(saved.check_interval_secs === 120, 'settings.json lost the interval');
  return page;
});
