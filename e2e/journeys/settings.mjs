// Settings as saved: another server address (which signs the user out), the
// check interval, automatic downloads, a library added and made the default
// in place of the first, a game's launch command and a hidden game, all
// still there after the launcher starts again; refusals shown where the user
// looks: the toast for the settings and the libraries, the dialog for the
// launch command.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gameMenu, install } from '../support/app.mjs';
import { check, journey } from '../support/harness.mjs';

const COMMAND = 'env TORVANE_DEMO=1 %command%';

async function openSettings(app) {
  await app.click({ button: 'Settings' });
  await app.see({ button: 'Save settings' });
}

await journey('settings', async (world) => {
  const first = await world.catalogue();
  const second = await world.catalogue({ data: world.folder('second-server') });
  const answer = path.join(world.root, 'folder-answer.txt');
  const other = world.folder('other-library');
  let app = await world.start({ api: first.url, env: { TORVANE_TEST_FOLDER_FROM: answer } });
  const settingsFile = path.join(app.data, 'settings.json');
  const saved = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
  await app.click({ text: 'Sign in', within: 'nav' });
  await app.see({ text: 'player@example.com', within: 'nav' });

  await openSettings(app);
  const firstLibrary = path.join(app.data, 'library');
  await app.fill('Server address', '');
  await app.click({ button: 'Save settings' });
  await app.toast('Enter the server address.');
  await app.shot('refused');

  // A folder that can't be made is refused; another becomes the only library.
  const blocker = path.join(world.root, 'a-file');
  writeFileSync(blocker, 'not a folder');
  writeFileSync(answer, `${path.join(blocker, 'games')}\n`);
  await app.click({ button: 'Add a library…' });
  await app.toast(/^Couldn't make a library at /);
  writeFileSync(answer, `${other}\n`);
  await app.click({ button: 'Add a library…' });
  await app.see({ text: other, within: 'main' });
  await app.click({ button: 'Make default' });
  await app.see({ css: '.libraries li:first-child', text: other });
  await app.see({ css: '.libraries li:first-child .badge', text: 'Default' });
  await app.click({ button: 'Remove' });
  await app.lose({ text: firstLibrary, within: 'main' });
  check(JSON.stringify(saved().libraries) === JSON.stringify([other]), `settings.json lists ${saved().libraries}`);

  await app.fill('Server address', second.url);
  // The slider goes from 30 to 120 seconds.
  await app.slide(/^Check for updates every/, 120);
  await app.see('Check for updates every 120 seconds');
  await app.tick('Download updates automatically', false);
  await app.click({ button: 'Save settings' });
  await app.see('Settings saved.');
  await app.toast('Signed out because the update server changed.');
  await app.see({ text: 'Sign in', within: 'nav' });
  // The list as the second server has it, signed out: no private game to move the rows.
  await app.lose({ text: 'Hidden Grove', within: 'nav' });

  await install(app, 'Tiny Orbit');
  check((await app.game('tiny-orbit')).install_dir.startsWith(`${other}/`), 'Tiny Orbit is not in the default library');
  await gameMenu(app, 'Tiny Orbit', 'Launch options…');
  await app.fill({ label: 'Launch command', within: 'dialog[open]' }, '-name "open');
  await app.click({ button: 'Save', within: 'dialog[open]' });
  await app.see({ css: 'dialog[open] .form-error[role=alert]', text: "The launch command has a quote that isn't closed." });
  await app.shot('launch_options');
  await app.fill({ label: 'Launch command', within: 'dialog[open]' }, COMMAND);
  await app.click({ button: 'Save', within: 'dialog[open]' });
  await app.lose({ css: 'dialog[open]' });
  await app.see({ css: 'main code', text: COMMAND });

  // Hidden from the list through the row's own menu.
  await app.menu({ text: 'Ember Trail', within: 'nav' });
  await app.click({ menuitem: 'Hide' });
  await app.see({ button: 'Hidden (1)', within: 'nav' });
  await app.lose({ text: 'Ember Trail', within: 'nav' });

  // Started again without the address in its environment: it comes from the file.
  const exit = await app.quit();
  check(exit.code === 0, `closing the launcher ended it with ${JSON.stringify(exit)}`);
  const kept = saved();
  check(kept.api_url === second.url, `settings.json holds the address ${kept.api_url}`);
  check(kept.check_interval_secs === 120, `settings.json holds the interval ${kept.check_interval_secs}`);
  check(kept.auto_download === false, 'settings.json downloads updates automatically');
  check(kept.launch_commands['tiny-orbit'] === COMMAND, 'settings.json lost the launch command');
  check(JSON.stringify(kept.hidden) === JSON.stringify(['ember-trail']), `settings.json hides ${kept.hidden}`);
  check(JSON.stringify(kept.libraries) === JSON.stringify([other]), `settings.json lists ${kept.libraries}`);

  app = await app.again();
  await app.click({ text: 'Tiny Orbit', within: 'nav' });
  await app.see({ css: 'main code', text: COMMAND });
  await app.see({ button: 'Play', within: 'main' });
  await app.click({ button: 'Hidden (1)', within: 'nav' });
  await app.menu({ text: 'Ember Trail', within: 'nav' });
  await app.click({ menuitem: 'Unhide' });
  await app.lose({ button: /^Hidden/, within: 'nav' });
  await app.see({ text: 'Ember Trail', within: 'nav' });
  check(JSON.stringify(saved().hidden) === '[]', `settings.json hides ${saved().hidden}`);

  await openSettings(app);
  check((await app.value('Server address')) === second.url, 'the page lost the server address');
  await app.see('Check for updates every 120 seconds');
  check((await app.value(/^Check for updates every/)) === '120', 'the slider is not at 120');
  check((await app.checked('Download updates automatically')) === false, 'the page downloads updates automatically');
  await app.see({ text: other, within: '.libraries li:first-child' });
  check((await app.count({ css: '.libraries li' })) === 1, 'the page lists another library');
});
