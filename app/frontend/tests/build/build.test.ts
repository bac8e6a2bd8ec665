// The built page as the shell embeds it: its files, the document's shape and
// the font faces at the head of the style sheet.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';

const dist = process.env.TORVANE_PAGE_DIST;
if (!dist) throw new Error('TORVANE_PAGE_DIST names the built page');
const loopbackDist = process.env.TORVANE_LOOPBACK_PAGE_DIST;
if (!loopbackDist) throw new Error('TORVANE_LOOPBACK_PAGE_DIST names the page built for the test programs');

const WEIGHTS = [400, 500, 700, 800] as const;
const FONT_FILES = [
  'schibsted-grotesk-latin-400-normal-DPhJBilQ.woff2',
  'schibsted-grotesk-latin-400-normal-BkiRe4WW.woff',
  'schibsted-grotesk-latin-ext-400-normal-DHVTfbSM.woff2',
  'schibsted-grotesk-latin-ext-400-normal-DUPvg9bQ.woff',
  'schibsted-grotesk-latin-500-normal-rf9C4Thp.woff2',
  'schibsted-grotesk-latin-500-normal-Ba39e-CX.woff',
  'schibsted-grotesk-latin-ext-500-normal-Ch1izu81.woff2',
  'schibsted-grotesk-latin-ext-500-normal-BjmYCtCC.woff',
  'schibsted-grotesk-latin-700-normal-BkH0uJ1o.woff2',
  'schibsted-grotesk-latin-700-normal-Dz-okVa0.woff',
  'schibsted-grotesk-latin-ext-700-normal-o210KhU4.woff2',
  'schibsted-grotesk-latin-ext-700-normal-DDW2aNyx.woff',
  'schibsted-grotesk-latin-800-normal-CIaq-TR1.woff2',
  'schibsted-grotesk-latin-800-normal-Dl5-MP1T.woff',
  'schibsted-grotesk-latin-ext-800-normal-CZWJQj-F.woff2',
  'schibsted-grotesk-latin-ext-800-normal-DS3YHxa9.woff',
];
const RANGES = {
  'latin-ext':
    'U+100-2BA,U+2BD-2C5,U+2C7-2CC,U+2CE-2D7,U+2DD-2FF,U+304,U+308,U+329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
  latin:
    'U+??,U+131,U+152-153,U+2BB-2BC,U+2C6,U+2DA,U+2DC,U+304,U+308,U+329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
};

const files = readdirSync(dist, { recursive: true, withFileTypes: true })
  .filter((entry) => entry.isFile())
  .map((entry) => join(entry.parentPath, entry.name).slice(dist.length).replace(/^\/?/, '/'))
  .sort();
const assets = files.filter((path) => path.startsWith('/assets/')).map((path) => path.slice('/assets/'.length));
const script = assets.filter((name) => /^index-[\w-]{8}\.js$/.test(name));
const sheet = assets.filter((name) => /^index-[\w-]{8}\.css$/.test(name));
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const scriptOf = (folder: string) =>
  readdirSync(join(folder, 'assets'))
    .filter((name) => name.endsWith('.js'))
    .map((name) => readFileSync(join(folder, 'assets', name), 'utf8'))
    .join('\n');
const css = sheet.length === 1 ? readFileSync(join(dist, 'assets', sheet[0]), 'utf8') : '';
const js = script.length === 1 ? readFileSync(join(dist, 'assets', script[0]), 'utf8') : '';

describe('the built page', () => {
  test('is 19 files: the document, one script, one style sheet and the 16 font files', () => {
    expect(files).toHaveLength(19);
    expect(files).toContain('/index.html');
    expect(script).toHaveLength(1);
    expect(sheet).toHaveLength(1);
    expect(assets.filter((name) => /\.woff2?$/.test(name)).sort()).toEqual([...FONT_FILES].sort());
  });

  test('the document holds only its head and the empty app element', () => {
    const expected = [
      '<!doctype html>',
      '<html lang="en">',
      '<head>',
      '<meta charset="UTF-8" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<title>Torvane</title>',
      `<script type="module" crossorigin src="/assets/${script[0]}"></script>`,
      `<link rel="stylesheet" crossorigin href="/assets/${sheet[0]}">`,
      '</head>',
      '<body>',
      '<div id="app"></div>',
      '</body>',
      '</html>',
    ];
    expect(html.split('\n').map((line) => line.trim()).filter(Boolean)).toEqual(expected);
  });

  test('the style sheet opens with the eight font faces, latin-ext before latin for each weight', () => {
    const faces = css.match(/^(@font-face\{[^}]*\})+/)?.[0].match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(8);
    expect(css.match(/@font-face/g)).toHaveLength(8);
    const expected = WEIGHTS.flatMap((weight) =>
      (['latin-ext', 'latin'] as const).map((subset) => {
        const file = (format: string) =>
          FONT_FILES.find((name) => name.startsWith(`schibsted-grotesk-${subset}-${weight}-`) && name.endsWith(`.${format}`));
        return (
          '@font-face{font-family:Schibsted Grotesk;font-style:normal;font-display:swap;' +
          `font-weight:${weight};src:url(/assets/${file('woff2')})format("woff2"),url(/assets/${file('woff')})format("woff");` +
          `unicode-range:${RANGES[subset]}}`
        );
      }),
    );
    expect(faces).toEqual(expected);
  });

  test('every file the document and the style sheet name is in the build', () => {
    const named = [...html.matchAll(/(?:src|href)="([^"]+)"/g), ...css.matchAll(/url\(([^)]+)\)/g)].map((match) => match[1]);
    expect(named.length).toBeGreaterThan(2);
    for (const path of named) expect(files).toContain(path);
  });

  test('the script loads no further module', () => {
    expect(js).not.toMatch(/\bimport\s*\(/);
    expect(js).not.toMatch(/^import\b|[;}]import[\s{"']/m);
  });
});

// What only the loopback HTTP transport uses: its two paths, the event stream and fetch.
const HTTP_TRANSPORT = ['/bridge/invoke', '/bridge/events', 'EventSource', 'fetch('];

test('the shipped page holds no trace of the loopback HTTP transport; the test programs\' build does', () => {
  const shipped = scriptOf(dist);
  const loopback = scriptOf(loopbackDist);
  expect(HTTP_TRANSPORT.filter((trace) => shipped.includes(trace))).toEqual([]);
  expect(HTTP_TRANSPORT.filter((trace) => loopback.includes(trace))).toEqual(HTTP_TRANSPORT);
});
