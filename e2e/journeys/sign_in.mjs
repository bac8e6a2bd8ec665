// Signing in through the device flow: the opener gets the server's page,
// the server approves, the private game appears; signing out says so.
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { check, journey, until } from '../support/harness.mjs';

const EMAIL = 'player@example.com';

await journey('sign_in', async (world) => {
  const server = await world.catalogue();
  const opened = path.join(world.root, 'opened.txt');
  const launcher = await world.launcher({ api: server.url, env: { TORVANE_TEST_OPENED: opened } });
  const page = await world.page(launcher.url);
  const nav = page.locator('nav');
  await nav.getByText('Tiny Orbit').waitFor();
  check((await nav.getByText('Hidden Grove').count()) === 0, 'a private game shows before signing in');

  await nav.getByRole('button', { name: /Sign in/ }).click();
  let address = '';
  await until('the sign-in page to be opened', () => {
    address = existsSync(opened) ? readFileSync(opened, 'utf8').trim() : '';
    return address !== '';
  });
  check(address.startsWith(`${server.url}/device?user_code=`), `the opener got ${address}`);
  // The user's browser shows the server's page; this server approves at once.
  const approval = await world.context.newPage();
  await approval.goto(address);
  await approval.getByText('Return to the launcher.', { exact: false }).waitFor();
  await approval.close();

  await nav.getByText(EMAIL).waitFor();
  await nav.getByText('Hidden Grove').click();
  await page.locator('main h1', { hasText: 'Hidden Grove' }).waitFor();
  await page.locator('dialog[open]').waitFor({ state: 'detached' });
  // Without a keyring the token is kept in a file only its owner may read.
  const mode = statSync(path.join(launcher.data, 'session.json')).mode & 0o777;
  check(mode === 0o600, `session.json has mode ${mode.toString(8)}`);

  await nav.getByRole('button', { name: new RegExp(EMAIL) }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.getByText(`Signed out ${EMAIL}.`, { exact: true }).waitFor();
  await nav.getByText('Hidden Grove').waitFor({ state: 'detached' });
  await nav.getByRole('button', { name: /Sign in/ }).waitFor();
  return page;
});
