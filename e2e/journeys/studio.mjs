// The studio: a new game (a short name already taken refused in the form),
// a build uploaded through the upload dialog from a picked folder and
// released to a branch, a second version the branch is moved to; the game
// made private, its branch opened to anyone who joins and left to
// developers; then, as a player, the game installed with the files as built.
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { install, signIn } from '../support/app.mjs';
import { check, journey, until } from '../support/harness.mjs';

const NAME = 'Moth Signal';
const SLUG = 'moth-signal';
const PLATFORM = 'Linux (x86-64)';

// A small build: a launch script that must stay executable, and data files.
function build(folder, version, ran) {
  mkdirSync(path.join(folder, 'data'), { recursive: true });
  const files = {
    'start.sh': `#!/bin/sh\necho ${version} > '${ran}'\nexec sleep 3600\n`,
    'data/level.txt': `level of ${version}\n`.repeat(2000),
    'data/art.bin': Buffer.alloc(300_000, version.charCodeAt(0)),
  };
  for (const [name, content] of Object.entries(files)) writeFileSync(path.join(folder, name), content);
  chmodSync(path.join(folder, 'start.sh'), 0o755);
  return files;
}

// Picks `folder` through the dialog's "Choose…" and fills in the rest.
async function upload(app, answer, folder, version, release) {
  writeFileSync(answer, `${folder}\n`);
  await app.click({ button: 'Upload a build' });
  const dialog = 'dialog[open]';
  await app.click({ button: 'Choose…', within: dialog });
  await until('the picked folder to show', async () => (await app.value({ label: 'Build folder', within: dialog })) === folder);
  // The launch file is offered from the folder's executables.
  await until('start.sh to be offered', async () => (await app.value({ label: 'File to launch', within: dialog })) === 'start.sh');
  await app.fill({ label: 'Version', within: dialog }, version);
  await app.tick({ label: PLATFORM, within: dialog });
  await app.choose({ label: 'Release', within: dialog }, release);
  await app.click({ button: /^Upload/, within: dialog });
  await app.lose({ css: dialog });
}

await journey('studio', async (world) => {
  const server = await world.catalogue();
  const openerFile = path.join(world.root, 'opened.txt');
  const answer = path.join(world.root, 'folder.txt');
  const app = await world.start({ api: server.url, env: { TORVANE_TEST_OPENED: openerFile, TORVANE_TEST_FOLDER_FROM: answer } });
  await signIn(app, openerFile);

  await app.click({ button: 'Studio', within: 'nav' });
  await app.see({ css: 'main h1', text: 'Lantern Works' });
  await app.see("You're an owner here.");
  await app.click({ button: 'New game' });
  const form = 'dialog[open]';
  await app.fill({ label: 'Name', within: form }, 'Ember Trail');
  await app.click({ button: 'Create game', within: form });
  await app.see({ css: `${form} .form-error[role=alert]`, text: 'the short name ember-trail is taken' });
  await app.fill({ label: 'Name', within: form }, NAME);
  check((await app.value({ label: 'Short name', within: form })) === SLUG, 'the short name is not made from the name');
  await app.click({ button: 'Create game', within: form });
  await app.see({ css: 'main h2', text: NAME });

  const ran = path.join(world.root, 'ran.txt');
  const first = build(world.folder('build-1.0.0'), '1.0.0', ran);
  await upload(app, answer, path.join(world.root, 'build-1.0.0'), '1.0.0', 'stable');
  await app.see(`Uploaded 1.0.0 for ${PLATFORM} and released it to stable`);
  await app.click({ button: 'Dismiss' });
  await app.see({ text: '1.0.0', within: { css: 'main tr', text: 'stable' } });

  const second = build(world.folder('build-1.1.0'), '1.1.0', ran);
  await upload(app, answer, path.join(world.root, 'build-1.1.0'), '1.1.0', '');
  await app.see(`Uploaded 1.1.0 for ${PLATFORM}`);
  await app.click({ button: 'Dismiss' });
  await app.see({ text: 'Draft', within: { css: 'main tr', text: '1.1.0' } });

  // Move stable to the draft: it is released with it.
  await app.choose({ label: 'Version on stable' }, '1.1.0');
  await app.see({ text: 'Released', within: { css: 'main tr', text: '1.1.0' } });
  await app.shot('branches');

  // Who sees the game, who plays the branch, who publishes to it: each as the server now has it.
  await app.choose({ label: 'Visibility' }, 'Private');
  await app.see({ css: 'main .lede', text: 'Private: only the studio and people given access can see it.' });
  await app.choose({ label: 'Who can play stable' }, 'Anyone who joins');
  check(await app.checked('Admins only'), 'stable, made by the first release, is open to developers');
  await app.tick('Admins only', false);
  await app.click({ button: 'All games' });
  await app.see({ text: 'stable 1.1.0', within: { css: 'main tr', text: NAME } });
  await app.see({ text: 'Private', within: { css: 'main tr', text: NAME } });
  // Opened again, the page shows the game as the server sends it now.
  await app.click({ button: 'Open', within: { css: 'main tr', text: NAME } });
  await app.see({ css: 'main h2', text: NAME });
  await until('the changes to come back from the server', async () => (await app.value({ label: 'Visibility' })) === 'private' &&
    (await app.value({ label: 'Who can play stable' })) === 'open' && !(await app.checked('Admins only')));
  await app.click({ button: 'All games' });
  check(first['start.sh'] !== second['start.sh'], 'the two builds are alike');

  // The player's side: the launcher learns of the game and installs it.
  await app.click({ button: 'Settings' });
  await app.click({ button: 'Check now' });
  await install(app, NAME);
  await app.see({ css: 'nav .row', text: '1.1.0' });
  await app.see({ css: 'main dd', text: 'Private. Only the studio and people it gives access to can see this game.' });
  const folder = (await app.game(SLUG)).install_dir;
  for (const [name, content] of Object.entries(second)) {
    check(readFileSync(path.join(folder, name)).equals(Buffer.from(content)), `${name} is not as built`);
  }
  const mode = statSync(path.join(folder, 'start.sh')).mode & 0o777;
  check(mode === 0o755, `start.sh has mode ${mode.toString(8)}`);

  // Play runs the launch file the upload dialog offered.
  await app.click({ button: 'Play', within: 'main' });
  await app.see({ button: 'Running', within: 'main' });
  await until('the game to start', () => existsSync(ran) && readFileSync(ran, 'utf8') === '1.1.0\n');
  await app.click({ button: 'Close game', within: 'main' });
  await app.see({ button: 'Play', within: 'main' });
});
