// The launcher update journeys' release side: the next version signed with
// the build tree's own key and served with its manifest over HTTPS on
// loopback, by a certificate authority of the run's own that only the
// launcher under test trusts.
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';

/** The program the journey starts, as it is, and the release it updates to. */
export const PROGRAM = process.env.TORVANE_E2E_UPDATE_PROGRAM;
export const RELEASE = process.env.TORVANE_E2E_UPDATE_RELEASE;
export const RUNNING = process.env.TORVANE_LAUNCHER_VERSION;
export const NEXT = process.env.TORVANE_E2E_NEXT_VERSION;
const SECRET_KEY = process.env.TORVANE_E2E_UPDATE_KEY;

/** The program copied into a folder of the journey's, so that the update can replace it. */
export function programCopy(world) {
  const program = path.join(world.folder('bin'), 'torvane');
  copyFileSync(PROGRAM, program);
  return program;
}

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

// The release file and the base64 of its .minisig, signed for version `NEXT`.
function signedRelease(folder) {
  const release = path.join(folder, 'torvane');
  copyFileSync(RELEASE, release);
  execFileSync('minisign', ['-S', '-s', SECRET_KEY, '-m', release, '-x', `${release}.minisig`, '-t', `version:${NEXT}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return { bytes: readFileSync(release), signature: readFileSync(`${release}.minisig`).toString('base64') };
}

/**
 * The update host: the manifest at `url` and the signed release. `asked`
 * lists the paths it was asked for; `served` is the release's body, which a
 * journey may replace (with other bytes, say) to see what the launcher does.
 * `ca` is the file of the certificate authority to trust.
 */
export async function updateHost(world) {
  const tls = certificates(world.folder('tls'));
  const release = signedRelease(world.folder('releases'));
  const host = { asked: [], release: release.bytes, served: release.bytes, ca: tls.ca };
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    host.asked.push(request.url);
    const base = `https://127.0.0.1:${server.address().port}`;
    if (request.url === '/latest.json') {
      const platforms = { 'linux-x86_64': { url: `${base}/releases/torvane`, signature: release.signature } };
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ version: NEXT, notes: 'Faster installs.', pub_date: '2026-12-01T12:00:00Z', platforms }));
    } else if (request.url === '/releases/torvane') {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': host.served.length });
      response.end(host.served);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  host.url = `https://127.0.0.1:${server.address().port}/latest.json`;
  return host;
}

/** The launcher's environment that points its self-update at `host`. */
export function updateEnvironment(host) {
  return { TORVANE_LAUNCHER_UPDATE_URL: host.url, TORVANE_TEST_UPDATE_CA: host.ca };
}
