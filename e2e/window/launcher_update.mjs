// A launcher update in the real window: a release whose bytes are not the
// ones signed is refused; the signed one is offered as "Restart to update",
// and on the click the same process runs the new program, whose window a new
// driver session finds on the same inspector port, showing the new version.
import { readFileSync, readlinkSync, statSync } from 'node:fs';
import { check, until } from '../support/harness.mjs';
import { NEXT, RUNNING, programCopy, updateEnvironment, updateHost } from '../support/update_host.mjs';
import { WindowLauncher, windowJourney } from '../support/window.mjs';

const OFFER = `Torvane ${NEXT} is ready. Restart to update`;
const SHOW_VERSION = "document.querySelector('.about').scrollIntoView({ block: 'center' });";

await windowJourney('window_launcher_update', async (world) => {
  const host = await updateHost(world);
  host.served = Buffer.from(host.release);
  host.served[host.served.length >> 1] ^= 1;
  const program = programCopy(world);
  const catalogue = await world.catalogue();
  const launcher = await WindowLauncher.start(world, { api: catalogue.url, program, env: updateEnvironment(host) });
  const pid = launcher.child.process.pid;
  const before = statSync(program).ino;

  await launcher.waitForText('nav', 'Tiny Orbit');
  await launcher.click('*', 'Settings');
  await launcher.waitForText('.about .version', RUNNING);
  await launcher.waitForText('.about .failed', 'The signature verification failed');
  check(!(await launcher.execute(`return ${WindowLauncher.has('button', 'Restart to update')};`)),
    'a release that is not the signed one is offered');

  host.served = host.release;
  await launcher.click('.about button', 'Check for updates');
  await launcher.waitForText('nav button.restart', OFFER);
  await launcher.execute(SHOW_VERSION);
  await launcher.shot('window_launcher_update_ready');
  const downloads = host.asked.filter((asked) => asked === '/releases/torvane').length;
  check(downloads === 2, `the release was downloaded ${downloads} times: ${host.asked.join(', ')}`);

  await launcher.click('nav button.restart', OFFER, { leaving: true });
  // Until the execv /proc names the old file, by then replaced.
  await until('the process to run the new file', () => statSync(`/proc/${pid}/exe`).ino !== before);
  check(launcher.child.running && launcher.child.process.pid === pid, 'the launcher did not go on under the same pid');
  check(readlinkSync(`/proc/${pid}/exe`) === program, `the process runs ${readlinkSync(`/proc/${pid}/exe`)}`);
  check(statSync(`/proc/${pid}/exe`).ino === statSync(program).ino, 'the process runs another file than the program');
  check(readFileSync(program).equals(host.release), 'the program file is not the release');

  await launcher.driver.stop('SIGKILL');
  await launcher.attach();
  await launcher.waitForText('nav', 'Tiny Orbit');
  await launcher.click('*', 'Settings');
  await launcher.waitForText('.about .version', NEXT);
  const shown = await launcher.execute("return document.querySelector('.about .version').textContent.trim();");
  check(shown === NEXT, `the page shows version ${shown}`);
  await launcher.execute(SHOW_VERSION);
  check(!(await launcher.execute(`return ${WindowLauncher.has('button', 'Restart to update')};`)),
    'the new program still offers the update');
});
