// Signing in through the device flow: the opener gets the server's page (and
// again from the dialog), the server approves, the private game appears; the
// account menu opens the server's account page; an installed game goes to
// the beta branch and back to stable, its files following; signing out says
// so.
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { approve, install, opened, startSignIn } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

const EMAIL = 'player@example.com';

await journey('sign_in', async (world) => {
  const server = await world.catalogue();
  const openerFile = path.join(world.root, 'opened.txt');
  const app = await world.start({ api: server.url, env: { TORVANE_TEST_OPENED: openerFile } });
  await app.see({ text: 'Tiny Orbit', within: 'nav' });
  check((await app.count({ text: 'Hidden Grove', within: 'nav' })) === 0, 'a private game shows before signing in');

  const address = await opened(openerFile, await startSignIn(app, openerFile));
  check(address.startsWith(`${server.url}/device?user_code=`), `the opener got ${address}`);
  await app.see({ css: 'dialog[open] h2', text: 'Continue in your browser' });
  const code = await app.text('dialog[open] .code');
  check(address.endsWith(`user_code=${code}`), `the dialog shows ${code} for ${address}`);
  await app.click({ button: 'Open the page again', within: 'dialog[open]' });
  check((await opened(openerFile, 1)) === address, 'the page opened again is another');
  await approve(address);

  await app.see({ text: EMAIL, within: 'nav' });
  await app.click({ text: 'Hidden Grove', within: 'nav' });
  await app.see({ css: 'main h1', text: 'Hidden Grove' });
  await app.lose({ css: 'dialog[open]' });
  // Without a keyring the token is kept in a file only its owner may read.
  const mode = statSync(path.join(app.data, 'session.json')).mode & 0o777;
  check(mode === 0o600, `session.json has mode ${mode.toString(8)}`);

  await app.click({ button: new RegExp(EMAIL), within: 'nav' });
  await app.click({ menuitem: 'Sign-in methods…' });
  check((await opened(openerFile, 2)) === `${server.url}/account`, 'the account page was not opened');

  // The demo player may play the studio's beta: its files come with it, and go again on stable.
  await install(app, 'Ember Trail');
  const folder = (await app.game('ember-trail')).install_dir;
  const notes = path.join(folder, 'data/beta-notes.txt');
  check(!existsSync(notes), 'stable has the beta notes');
  await app.choose({ label: 'Branch' }, 'beta');
  await app.see({ css: 'nav .row', text: '1.2.0-beta' });
  check(await app.value({ label: 'Branch' }) === 'beta', 'the branch shown is not beta');
  check(readFileSync(notes, 'utf8') === 'New levels to try.\n', 'the beta notes are not as published');
  await app.choose({ label: 'Branch' }, 'stable');
  await app.see({ css: 'nav .row', text: '1.1.0' });
  check(!existsSync(notes), 'the beta notes outlived the way back to stable');
  check(await app.value({ label: 'Branch' }) === 'stable', 'the branch shown is not stable');

  await app.click({ button: new RegExp(EMAIL), within: 'nav' });
  await app.click({ menuitem: 'Sign out' });
  await app.see(`Signed out ${EMAIL}.`);
  await app.lose({ text: 'Hidden Grove', within: 'nav' });
  await app.see({ text: 'Sign in', within: 'nav' });
});
