// A launcher update as a user meets it: the running launcher finds a signed
// release of itself on its update host (HTTPS on loopback, its certificate
// authority trusted by this run alone), offers "Restart to update", and on
// the click the same process runs the new program, which serves its page
// again and shows the new version.
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { check, journey, until } from '../support/harness.mjs';

const CURRENT = process.env.TORVANE_E2E_UPDATE_HOST;
const RELEASE = process.env.TORVANE_E2E_UPDATE_RELEASE;
const SECRET_KEY = process.env.TORVANE_E2E_UPDATE_KEY;
const NEXT = process.env.TORVANE_E2E_NEXT_VERSION;
const RUNNING = process.env.TORVANE_LAUNCHER_VERSION;
const PAGE_URL = /^http:\/\/127\.0\.0\.1:\d+\/$/;

// A certificate authority of the run's own and a certificate for 127.0.0.1 it signs.
function certificates(folder) {
  const file = (name) => path.join(folder, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '1',
    '-subj', '/CN=Journey update CA', '-keyout', file('ca.key'), '-out', file('ca.pem'));
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', file('server.key'), '-out', file('server.csr'));
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-days', '1', '-extfile', writeExtensions(folder), '-out', file('server.pem'));
  return { ca: file('ca.pem'), key: readFileSync(file('server.key')), cert: readFileSync(file('server.pem')) };
}

function writeExtensions(folder) {
  const extensions = path.join(folder, 'server.ext');
  execFileSync('sh', ['-c', `printf '%s\\n' 'subjectAltName=IP:127.0.0.1' 'extendedKeyUsage=serverAuth' > "$0"`, extensions]);
  return extensions;
}

// The update host: the manifest and the signed release, and what was asked of it.
async function updateHost(tls, release, signature) {
  const asked = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    asked.push(request.url);
    const base = `https://127.0.0.1:${server.address().port}`;
    if (request.url === '/latest.json') {
      const platforms = { 'linux-x86_64': { url: `${base}/releases/torvane`, signature } };
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ version: NEXT, notes: 'Faster installs.', pub_date: '2026-12-01T12:00:00Z', platforms }));
    } else if (request.url === '/releases/torvane') {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': release.length });
      response.end(release);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, asked, url: `https://127.0.0.1:${server.address().port}/latest.json` };
}

function refused(url) {
  return fetch(url).then(
    () => false,
    () => true,
  );
}

await journey('launcher_update', async (world) => {
  // The release: the next version, signed with the build tree's own key.
  const releases = world.folder('releases');
  const release = path.join(releases, 'torvane');
  copyFileSync(RELEASE, release);
  execFileSync('minisign', ['-S', '-s', SECRET_KEY, '-m', release, '-x', `${release}.minisig`, '-t', `version:${NEXT}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const signature = readFileSync(`${release}.minisig`).toString('base64');
  const host = await updateHost(certificates(world.folder('tls')), readFileSync(release), signature);

  // The launcher runs from a folder of its own: the install replaces its file.
  const program = path.join(world.folder('bin'), 'torvane');
  copyFileSync(CURRENT, program);
  const catalogue = await world.catalogue();
  const launcher = await world.launcher({
    api: catalogue.url,
    program,
    env: { TORVANE_LAUNCHER_UPDATE_URL: host.url, TORVANE_TEST_UPDATE_CA: path.join(world.root, 'tls', 'ca.pem') },
  });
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
  check(readFileSync(program).equals(readFileSync(release)), 'the program file is not the release');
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
