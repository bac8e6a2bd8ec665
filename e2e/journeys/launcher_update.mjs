// A launcher update as a user meets it: the running launcher finds a release
// of itself on its update host (HTTPS on loopback, its certificate
// authority trusted by this run alone) whose bytes are not the signed ones,
// and refuses it; the signed one, found by "Check for updates", is offered
// as "Restart to update", and on the click the same process runs the new
// program, whose page (in the window, a new driver session on the same
// inspector port) shows the new version.
import { readFileSync, readlinkSync, statSync } from 'node:fs';
import { check, journey, until } from '../support/harness.mjs';
import { NEXT, RUNNING, programCopy, updateEnvironment, updateHost } from '../support/update_host.mjs';

const OFFER = `Torvane ${NEXT} is ready. Restart to update`;

await journey('launcher_update', async (world) => {
  const host = await updateHost(world);
  host.served = Buffer.from(host.release);
  host.served[host.served.length >> 1] ^= 1;
  const program = programCopy(world);
  const catalogue = await world.catalogue();
  let app = await world.start({ api: catalogue.url, program, env: updateEnvironment(host) });
  const pid = app.child.process.pid;
  const before = statSync(program).ino;

  await app.see({ text: 'Tiny Orbit', within: 'nav' });
  await app.click({ button: 'Settings' });
  await app.see({ css: '.about .version', text: RUNNING });
  await app.see({ css: '.about .failed', text: 'The signature verification failed' });
  check((await app.count({ button: OFFER })) === 0, 'a release that is not the signed one is offered');

  host.served = host.release;
  await app.click({ button: 'Check for updates', within: '.about' });
  await app.see({ button: OFFER, within: 'nav' });
  await app.see({ button: 'Restart to update', within: '.about' });
  await app.reveal({ css: '.about' });
  await app.shot('ready');
  const downloads = host.asked.filter((asked) => asked === '/releases/torvane').length;
  check(downloads === 2, `the release was downloaded ${downloads} times: ${host.asked.join(', ')}`);

  await app.click({ button: OFFER, within: 'nav' }, { leaving: true });
  // Until the execv /proc names the old file, by then replaced.
  await until('the process to run the new file', () => statSync(`/proc/${pid}/exe`).ino !== before);
  check(app.child.running && app.child.process.pid === pid, 'the launcher did not go on under the same pid');
  check(readlinkSync(`/proc/${pid}/exe`) === program, `the process runs ${readlinkSync(`/proc/${pid}/exe`)}`);
  check(statSync(`/proc/${pid}/exe`).ino === statSync(program).ino, 'the process runs another file than the program');
  check(readFileSync(program).equals(host.release), 'the program file is not the release');

  app = await app.rejoin();
  await app.see({ text: 'Tiny Orbit', within: 'nav' });
  await app.click({ button: 'Settings' });
  await app.see({ css: '.about .version', text: NEXT });
  check((await app.text('.about .version')).trim() === NEXT, 'the page does not show the new version');
  await app.reveal({ css: '.about' });
  check((await app.count({ button: /Restart to update/ })) === 0, 'the new program still offers the update');
});
