// Signing in through the device flow in the real window: the opener gets the
// server's page, the server approves, the private game appears; signing out
// says so.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { check, until } from '../support/harness.mjs';
import { WindowLauncher, windowJourney } from '../support/window.mjs';

const EMAIL = 'player@example.com';

await windowJourney('window_sign_in', async (world) => {
  const server = await world.catalogue();
  const opened = path.join(world.root, 'opened.txt');
  const launcher = await WindowLauncher.start(world, { api: server.url, env: { TORVANE_TEST_OPENED: opened } });
  await launcher.waitForText('nav', 'Tiny Orbit');
  check(!(await launcher.execute(`return ${WindowLauncher.has('nav', 'Hidden Grove')};`)),
    'a private game shows before signing in');

  await launcher.click('nav button', 'Sign in', { exact: false });
  let address = '';
  await until('the sign-in page to be opened', () => {
    address = existsSync(opened) ? readFileSync(opened, 'utf8').trim() : '';
    return address !== '';
  });
  check(address.startsWith(`${server.url}/device?user_code=`), `the opener got ${address}`);
  // The user's browser shows the server's page; this server approves at once.
  const approval = await (await fetch(address)).text();
  check(approval.includes('Return to the launcher.'), `the server's page said ${approval}`);

  await launcher.waitForText('nav', EMAIL);
  await launcher.click('nav *', 'Hidden Grove');
  await launcher.waitForText('main h1', 'Hidden Grove');
  await launcher.waitFor("!document.querySelector('dialog[open]')", 'the sign-in dialog to close');

  await launcher.click('nav button', EMAIL, { exact: false });
  await launcher.click('[role=menuitem]', 'Sign out');
  await launcher.waitForText('body', `Signed out ${EMAIL}.`);
  await launcher.waitForNoText('nav', 'Hidden Grove');
  await launcher.waitFor(`[...document.querySelectorAll('nav button')].some(b => b.textContent.includes('Sign in'))`, 'the Sign in button');
});
