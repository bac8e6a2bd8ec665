// The studio: a new game, a build uploaded through the upload dialog from a
// picked folder and released to a branch, a second version the branch is
// moved to; then, as a player, the game installed with the files as built.
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { check, game, install, journey, until } from '../support/harness.mjs';

const EMAIL = 'player@example.com';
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

async function signIn(world, page, opened) {
  const nav = page.locator('nav');
  await nav.getByRole('button', { name: /Sign in/ }).click();
  let address = '';
  await until('the sign-in page to be opened', () => {
    address = existsSync(opened) ? readFileSync(opened, 'utf8').trim() : '';
    return address !== '';
  });
  const approval = await world.context.newPage();
  await approval.goto(address);
  await approval.getByText('Return to the launcher.', { exact: false }).waitFor();
  await approval.close();
  await nav.getByText(EMAIL).waitFor();
}

// Picks `folder` through the dialog's "Choose…" and fills in the rest.
async function upload(page, answer, folder, version, release) {
  writeFileSync(answer, `${folder}\n`);
  await page.getByRole('button', { name: 'Upload a build' }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.getByRole('button', { name: 'Choose…' }).click();
  await until('the picked folder to show', async () => (await dialog.getByLabel('Build folder').inputValue()) === folder);
  // The launch file is offered from the folder's executables.
  await until('start.sh to be offered', async () => (await dialog.getByLabel('File to launch').inputValue()) === 'start.sh');
  await dialog.getByLabel('Version', { exact: true }).fill(version);
  await dialog.getByLabel(PLATFORM, { exact: true }).check();
  await dialog.getByLabel('Release', { exact: true }).selectOption(release);
  await dialog.getByRole('button', { name: /^Upload/ }).click();
  await dialog.waitFor({ state: 'detached' });
}

await journey('studio', async (world) => {
  const server = await world.catalogue();
  const opened = path.join(world.root, 'opened.txt');
  const answer = path.join(world.root, 'folder.txt');
  const launcher = await world.launcher({ api: server.url, env: { TORVANE_TEST_OPENED: opened, TORVANE_TEST_FOLDER_FROM: answer } });
  const page = await world.page(launcher.url);
  await signIn(world, page, opened);

  await page.locator('nav').getByRole('button', { name: 'Studio', exact: true }).click();
  await page.locator('main h1', { hasText: 'Lantern Works' }).waitFor();
  await page.getByRole('button', { name: 'New game' }).click();
  const form = page.locator('dialog[open]');
  await form.getByLabel('Name', { exact: true }).fill(NAME);
  check((await form.getByLabel('Short name').inputValue()) === SLUG, 'the short name is not made from the name');
  await form.getByRole('button', { name: 'Create game' }).click();
  await page.locator('main h2', { hasText: NAME }).waitFor();

  const ran = path.join(world.root, 'ran.txt');
  const first = build(world.folder('build-1.0.0'), '1.0.0', ran);
  await upload(page, answer, path.join(world.root, 'build-1.0.0'), '1.0.0', 'stable');
  await page.getByText(`Uploaded 1.0.0 for ${PLATFORM} and released it to stable`, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.locator('main tr', { hasText: 'stable' }).getByText('1.0.0', { exact: true }).waitFor();

  const second = build(world.folder('build-1.1.0'), '1.1.0', ran);
  await upload(page, answer, path.join(world.root, 'build-1.1.0'), '1.1.0', '');
  await page.getByText(`Uploaded 1.1.0 for ${PLATFORM}`, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.locator('main tr', { hasText: '1.1.0' }).getByText('Draft', { exact: true }).waitFor();

  // Move stable to the draft: it is released with it.
  await page.getByLabel('Version on stable').selectOption('1.1.0');
  await page.locator('main tr', { hasText: '1.1.0' }).getByText('Released', { exact: true }).waitFor();
  await world.shot(page, 'branches');
  await page.getByRole('button', { name: 'All games' }).click();
  await page.locator('main tr', { hasText: NAME }).getByText('stable 1.1.0').waitFor();
  check(first['start.sh'] !== second['start.sh'], 'the two builds are alike');

  // The player's side: the launcher learns of the game and installs it.
  await page.getByText('Settings', { exact: true }).click();
  await page.getByRole('button', { name: 'Check now' }).click();
  await install(page, NAME);
  await page.locator('nav .row', { hasText: NAME }).getByText('1.1.0').waitFor();
  const folder = (await game(page, SLUG)).install_dir;
  for (const [name, content] of Object.entries(second)) {
    check(readFileSync(path.join(folder, name)).equals(Buffer.from(content)), `${name} is not as built`);
  }
  const mode = statSync(path.join(folder, 'start.sh')).mode & 0o777;
  check(mode === 0o755, `start.sh has mode ${mode.toString(8)}`);

  // Play runs the launch file the upload dialog offered.
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.getByRole('button', { name: 'Running' }).waitFor();
  await until('the game to start', () => existsSync(ran) && readFileSync(ran, 'utf8') === '1.1.0\n');
  await page.getByRole('button', { name: 'Close game' }).click();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  return page;
});
