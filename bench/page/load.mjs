#!/usr/bin/env node
// The built page's weight and its first render: the sizes of the script and
// the style sheet (raw, gzip, brotli; aim: under 150 KB of script before
// compression), and the time from navigation start to the 500th game row of
// the first snapshot in the DOM, in Debian's Chromium against the tests' fake
// back end: the median of RUNS loads after WARMUPS (aim: under 200 ms).
//
// Usage: bench/page/load.mjs [build folder, default build/release]
//   TORVANE_PAGE_BENCH_GAMES   games in the snapshot (default 500)
//   TORVANE_PAGE_BENCH_RUNS    measured loads (default 10), after 2 warm-ups
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { launchChromium } from '../../app/frontend/tests/page/support/browser.js';
import { catalogue, snapshot } from '../../app/frontend/tests/page/support/fixtures.js';
import { openPage } from '../../app/frontend/tests/page/support/page.js';
import { servePage } from '../../app/frontend/tests/page/support/server.js';

const build = resolve(process.argv[2] ?? 'build/release');
const dist = join(build, 'app/frontend/dist');
const games = Number(process.env.TORVANE_PAGE_BENCH_GAMES ?? 500);
const runs = Number(process.env.TORVANE_PAGE_BENCH_RUNS ?? 10);
const warmups = 2;

const kb = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;
const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

let assets;
try {
  assets = readdirSync(join(dist, 'assets'));
} catch {
  console.error(`missing ${dist}: build the release preset first`);
  process.exit(1);
}

console.log(`page build: ${dist}`);
let embedded = 0;
let total = 0;
for (const path of ['index.html', ...assets.map((name) => `assets/${name}`)]) {
  const bytes = readFileSync(join(dist, path));
  total += bytes.length;
  embedded += brotli(bytes);
  if (/\.(js|css)$/.test(path)) {
    const kind = path.endsWith('.js') ? 'script     ' : 'style sheet';
    console.log(`  ${kind} ${kb(bytes.length).padStart(9)} raw, ${kb(gzipSync(bytes, { level: 9 }).length).padStart(8)} gzip, ${kb(brotli(bytes)).padStart(8)} brotli`);
  }
}
console.log(`  all ${assets.length + 1} files ${kb(total)} raw, ${kb(embedded)} brotli (as embedded)`);

// Records when the last row of the first snapshot is in the DOM.
function watchRows(count) {
  const observer = new MutationObserver(() => {
    if (document.querySelectorAll('nav ul .row').length >= count) {
      window.__rendered = performance.now();
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true });
}

const [browser, server] = await Promise.all([launchChromium(), servePage(dist)]);
try {
  const opened = await openPage(browser, server.origin, { config: { snapshot: snapshot({ games: catalogue(games) }) } });
  await opened.context.addInitScript(watchRows, games);
  const times = [];
  for (let run = 0; run < warmups + runs; run += 1) {
    await opened.load();
    const rendered = await opened.page.waitForFunction(() => window.__rendered, undefined, { timeout: 30_000 });
    if (run >= warmups) times.push(await rendered.jsonValue());
  }
  times.sort((a, b) => a - b);
  const median = (times[(times.length - 1) >> 1] + times[times.length >> 1]) / 2;
  console.log(`first render of ${games} games: median ${median.toFixed(1)} ms of ${runs} loads ` +
    `(fastest ${times[0].toFixed(1)}, slowest ${times.at(-1).toFixed(1)}; aim under 200 ms)`);
} finally {
  await browser.close();
  await server.close();
}
