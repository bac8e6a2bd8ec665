// Installing in the real window into a second library added in Settings,
// with progress to watch; playing the game until it is closed; an update
// that arrives while it runs is staged and applied once it has ended.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  checkEmberTrail2NotApplied, checkEmberTrailInstalled, publishEmberTrail2, untilEmberTrail2Applied,
} from '../support/harness.mjs';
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
  checkEmberTrailInstalled(installed, second);

  await launcher.click('main button', 'Play');
  await launcher.waitForButton('Running');

  // A new version while the game runs: downloaded, not applied.
  publishEmberTrail2(world, server);
  await launcher.click('*', 'Settings');
  await launcher.click('button', 'Check now');
  await launcher.click('nav *', 'Ember Trail');
  await launcher.waitForText('main', '2.0.0');
  checkEmberTrail2NotApplied(installed);

  await launcher.click('main button', 'Close game');
  await untilEmberTrail2Applied(installed);
  await launcher.waitFor(`[...document.querySelectorAll('nav .row')].some(r => r.textContent.includes('Ember Trail') && r.textContent.includes('2.0.0'))`, 'Ember Trail at 2.0.0 in the list');
  await launcher.waitForNoText('main', 'is ready and installs when you close the game');
  await launcher.waitForButton('Play');
});
