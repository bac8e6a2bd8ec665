// A launcher update as a user meets it: the running launcher finds a signed
// release of itself on its update host (HTTPS on loopback, its certificate
// authority trusted by this run alone), offers "Restart to update", and on
// the click the same process runs the new program, which serves its page
// again and shows the new version.
import { readFileSync, readlinkSync, statSync } from 'node:fs';
import { check, journey, until } from '../support/harness.mjs';
import { NEXT, RUNNING, programCopy, updateEnvironment, updateHost } from '../support/update_host.mjs';

const PAGE_URL = /^http:\/\/127\.0\.0\.1:\d+\/$/;

function refused(url) {
  return fetch(url).then(
    () => false,
    () => true,
  );
}

await journey('launcher_update', async (world) => {
  const host = await updateHost(world);
  const program = programCopy(world);
  const catalogue = await world.catalogue();
  const launcher = await world.launcher({ api: catalogue.url, program, env: updateEnvironment(host) });
  const pid = launcher.child.process.pid;
  const before = statSync(program).ino;

  let page = await world.page(launcher.url);
  await page.locator('nav').getByText('Tiny Orbit').waitFor();
  const offer = page.getByRole('button', { name: `Torvane ${NEXT} is ready. Restart to update` });
  await offer.waitFor();
  await page.getByText('Settings', { exact: true }).click();
  await page.locator('.about .version', { hasText: RUNNING }).waitFor();
  await page.locator('.about .version').scrollIntoViewIfNeeded();
  await world.shot(page, 'ready');
  check(host.asked.includes('/releases/torvane'), `the release was not downloaded: ${host.asked.join(', ')}`);

  await offer.click();
  // The same process prints the new program's address once it serves.
  await until('the new program to serve', async () => launcher.child.lines.filter((line) => PAGE_URL.test(line)).length >= 2);
  const address = launcher.child.lines.filter((line) => PAGE_URL.test(line))[1];
  check(launcher.child.running && launcher.child.process.pid === pid, 'the launcher did not go on under the same pid');
  check(readlinkSync(`/proc/${pid}/exe`) === program, `the process runs ${readlinkSync(`/proc/${pid}/exe`)}`);
  check(statSync(program).ino !== before, 'the program file was not replaced');
  check(readFileSync(program).equals(host.release), 'the program file is not the release');
  if (address !== launcher.url) check(await refused(launcher.url), 'the old listening socket outlived the execv');

  await page.close();
  page = await world.page(address);
  await page.locator('nav').getByText('Tiny Orbit').waitFor();
  await page.getByText('Settings', { exact: true }).click();
  await page.locator('.about .version', { hasText: NEXT }).waitFor();
  await page.locator('.about .version').scrollIntoViewIfNeeded();
  check((await page.locator('.about .version').innerText()).trim() === NEXT, 'the page does not show the new version');
  check(!(await page.getByText('Restart to update').count()), 'the new program still offers the update');
  return page;
});
