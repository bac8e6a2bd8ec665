// Serves a built page the way the shell does: each file from memory by its
// path, the document with the page's policy and its script's hash.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';

export const PAGE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:";

/** @type {Record<string, string>} */
const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/**
 * @typedef {(request: import('node:http').IncomingMessage, response: import('node:http').ServerResponse) => void} Handler
 * @typedef {{ origin: string, close: () => Promise<void> }} PageServer
 */

/** @param {string} dist */
function readBuild(dist) {
  /** @type {Map<string, Buffer>} */
  const files = new Map();
  for (const entry of readdirSync(dist, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath, entry.name);
    files.set(path.slice(dist.length).replace(/^\/?/, '/'), readFileSync(path));
  }
  return files;
}

/**
 * @param {string} dist the built page
 * @param {{ bridge?: Handler }} [options] `bridge` answers the paths under /bridge/
 * @returns {Promise<PageServer>}
 */
export async function servePage(dist, options = {}) {
  const files = readBuild(dist);
  const scripts = [...files.keys()].filter((path) => path.startsWith('/assets/') && path.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`${dist}: expected one script module, found ${scripts.length}`);
  const hash = createHash('sha256').update(/** @type {Buffer} */ (files.get(scripts[0]))).digest('base64');
  const policy = `${PAGE_POLICY}; script-src 'self' 'sha256-${hash}'`;

  const server = createServer((request, response) => {
    const asked = new URL(request.url ?? '/', 'http://page').pathname;
    if (options.bridge && asked.startsWith('/bridge/')) return options.bridge(request, response);
    const path = asked === '/' ? '/index.html' : asked;
    const body = files.get(path);
    if (!body || request.method !== 'GET') {
      response.writeHead(404).end();
      return;
    }
    const type = CONTENT_TYPES[extname(path)] ?? 'application/octet-stream';
    /** @type {Record<string, string>} */
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type === 'text/html') headers['content-security-policy'] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
