// Installing in the real window into a second library added in Settings,
// with progress to watch; playing the game until it is closed; an update
// that arrives while it runs is staged and applied once it has ended.
import { spawnSync } from 'node:child_process';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { CATALOGUE_SERVER, check, until } from '../support/harness.mjs';
import { WindowLauncher, windowJourney } from '../support/window.mjs';

await windowJourney('window_install_and_play', async (world) => {
  const server = await world.catalogue();
  const answer = path.join(world.root, 'folder-answer.txt');
  const second = world.folder('second-library');
  writeFileSync(answer, `${second}\n`);
  const launcher = await WindowLauncher.start(world, {
    api: server.url,
    // About five seconds for the 11 MB of Ember Trail, enough to watch.
    env: { TORVANE_TEST_FOLDER_FROM: answer, TORVANE_THROTTLE_BPS: '2500000' },
  });
  await launcher.waitForText('nav', 'Ember Trail');

  await launcher.click('*', 'Settings');
  await launcher.click('button', 'Add a library…');
  await launcher.waitForText('main', second);

  await launcher.click('nav *', 'Ember Trail');
  await launcher.click('main button', '^Install', { exact: false });
  await launcher.click('dialog[open] label', second, { exact: false });
  await launcher.waitFor(`[...document.querySelectorAll('dialog[open] input[type=radio]')].some(r => r.checked && r.closest('label')?.textContent.includes(${JSON.stringify(second)}))`, 'the second library chosen');
  await launcher.click('dialog[open] button', 'Install');
  // Progress with its rate and the time left.
  await launcher.waitFor(`[...document.querySelectorAll('p.status')].some(p => /\\/s.* left/.test(p.textContent))`, 'the rate and time left');
  await launcher.waitForButton('Play');
  const installed = (await launcher.game('ember-trail')).install_dir;
  check(installed.startsWith(`${second}/`), `installed in ${installed}`);
  check(statSync(path.join(installed, 'game.bin')).size === 6 << 20, 'the game file is incomplete');
  check((statSync(path.join(installed, 'start.sh')).mode & 0o111) !== 0, 'the launch file is not executable');

  await launcher.click('main button', 'Play');
  await launcher.waitForButton('Running');

  // A new version while the game runs: downloaded, not applied.
  const source = world.folder('ember-2.0');
  writeFileSync(path.join(source, 'start.sh'), '#!/bin/sh\nexec sleep 3600\n', { mode: 0o755 });
  writeFileSync(path.join(source, 'game.bin'), Buffer.alloc(1 << 16, 7));
  const published = spawnSync(CATALOGUE_SERVER, ['publish', '--data', server.data, '--game', 'ember-trail',
    '--version', '2.0.0', '--folder', source, '--launch', 'start.sh'], { encoding: 'utf8' });
  check(published.status === 0, `publish failed: ${published.stderr}`);
  await launcher.click('*', 'Settings');
  await launcher.click('button', 'Check now');
  await launcher.click('nav *', 'Ember Trail');
  await launcher.waitForText('main', '2.0.0');
  check(statSync(path.join(installed, 'game.bin')).size === 6 << 20, 'the update was applied while the game ran');

  await launcher.click('main button', 'Close game');
  await until('the staged update to be applied', () => {
    try {
      return statSync(path.join(installed, 'game.bin')).size === 1 << 16;
    } catch {
      return false;
    }
  });
  check(!existsSync(path.join(installed, 'data/level1.dat')), 'a file the new version dropped is still there');
  await launcher.waitFor(`[...document.querySelectorAll('nav .row')].some(r => r.textContent.includes('Ember Trail') && r.textContent.includes('2.0.0'))`, 'Ember Trail at 2.0.0 in the list');
  await launcher.waitForNoText('main', 'is ready and installs when you close the game');
  await launcher.waitForButton('Play');
});
