// The looks several screens share, as each screen draws them: page titles,
// pill badges, chips and progress bars, in both schemes. What a screen should
// show is written as the style it is made of and resolved by the browser on a
// probe, so tokens and relative sizes compare as the page computes them.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PublishProgress } from '../../src/lib/snapshot';
import { installed, snapshot } from './support/fixtures.js';
import { branch, ok, openStudio, SIGNED_IN, studioGame, studioRecord, version } from './support/studio';
import { pageSuite } from './support/suite';

const suite = pageSuite();

type Look = Record<string, string>;

const TITLE: Look = {
  'font-size': '48px',
  'font-weight': '800',
  'letter-spacing': '-0.028em',
  'line-height': '1.02',
  'margin-top': '0px',
};
const BADGE: Look = {
  padding: '2px 8px',
  'border-radius': '999px',
  'background-color': 'var(--cobalt-wash)',
  color: 'var(--cobalt)',
  'font-size': '12px',
  'font-weight': '700',
};
const CHIP: Look = {
  border: '1px solid var(--line)',
  'border-radius': '999px',
  'background-color': 'var(--field)',
  'font-size': '12.5px',
};
const FILL: Look = { 'background-color': 'var(--cobalt)', 'transition-property': 'width', 'transition-timing-function': 'ease-out' };

/** Each element's style, and the same properties of a probe given `look`. */
async function looks(page: Page, wanted: [selector: string, look: Look][]): Promise<{ shown: unknown[]; written: unknown[] }> {
  for (const [selector] of wanted) await page.locator(selector).first().waitFor();
  return page.evaluate((wanted) => {
    const read = (node: Element, look: Record<string, string>) => {
      const style = getComputedStyle(node);
      return Object.fromEntries(Object.keys(look).map((property) => [property, style.getPropertyValue(property)]));
    };
    const shown: unknown[] = [];
    const written: unknown[] = [];
    for (const [selector, look] of wanted) {
      const probe = document.createElement('div');
      for (const [property, value] of Object.entries(look)) probe.style.setProperty(property, value);
      document.body.append(probe);
      shown.push([selector, read(document.querySelector(selector)!, look)]);
      written.push([selector, read(probe, look)]);
      probe.remove();
    }
    return { shown, written };
  }, wanted);
}

const publishing: PublishProgress = {
  game: 'ashfall',
  version: '1.2',
  channel: 'beta',
  platforms: ['windows-x86_64'],
  phase: 'uploading',
  files: 10,
  bytes: 1000,
  unique_chunks: 40,
  to_upload: 40,
  uploaded: 10,
  uploaded_bytes: 2_500_000,
  seconds: 1,
  error: null,
};

describe.each(['light', 'dark'] as const)('in the %s scheme', (colorScheme) => {
  test('the game page: its title and its progress bar', async () => {
    const building = { kind: 'update', phase: 'building', done_bytes: 50, total_bytes: 100, rate: null } as const;
    const { page, load } = await suite.open({ colorScheme, config: { snapshot: snapshot({ games: [installed({ progress: building })] }) } });
    await load();
    const { shown, written } = await looks(page, [
      ['main h1', { ...TITLE, 'margin-bottom': '0px' }],
      [
        'main .progress',
        { height: '8px', 'margin-top': '26px', 'border-radius': '4px', 'background-color': 'color-mix(in srgb, var(--cobalt) 14%, transparent)' },
      ],
      ['main .progress .fill', { ...FILL, 'border-radius': '4px', 'transition-duration': '0.25s' }],
    ]);
    expect(shown).toEqual(written);
  });

  test('the empty screen and the settings page: their titles and the default library’s badge', async () => {
    const { page, load, fake } = await suite.open({ colorScheme, config: { snapshot: snapshot() } });
    await load();
    const empty = await looks(page, [['main .empty h1', { ...TITLE, 'margin-bottom': '12px' }]]);
    expect(empty.shown).toEqual(empty.written);
    await fake.emit(snapshot({ games: [installed()] }));
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = await looks(page, [
      ['main h1', { ...TITLE, 'margin-bottom': '6px' }],
      ['main .badge', BADGE],
    ]);
    expect(settings.shown).toEqual(settings.written);
  });

  test('the studio: its title, the games list’s chips, and the studio game page’s chips, draft badge and publish bar', async () => {
    const ashfall = studioGame('ashfall', 'Ashfall', [branch('stable', '1.0')]);
    const opened = await openStudio(suite, {
      colorScheme,
      config: { snapshot: { ...SIGNED_IN, publish: publishing } },
      routes: {
        'GET /api/studios/northwind': ok(studioRecord({ games: [ashfall] })),
        'GET /api/games/ashfall/versions': ok({ versions: [version('1.2', ['windows-x86_64'], { draft: true }), version('1.0', ['linux-x86_64'])] }),
      },
    });
    const { page } = opened;
    const list = await looks(page, [
      ['main h1', { ...TITLE, 'margin-bottom': '0px' }],
      ['main tr.row .chip', { ...CHIP, margin: '2px 8px 2px 0px', padding: '2px 10px' }],
    ]);
    expect(list.shown).toEqual(list.written);
    await page.locator('tr.row', { hasText: 'Ashfall' }).click();
    const game = await looks(page, [
      ['main section .chip', { ...CHIP, margin: '2px 6px 2px 0px', padding: '1px 9px' }],
      ['main section .draft', BADGE],
      [
        'main .progress .bar',
        { height: '6px', 'margin-top': '12px', 'border-radius': '3px', 'background-color': 'color-mix(in srgb, var(--cobalt) 18%, transparent)' },
      ],
      ['main .progress .bar .fill', { ...FILL, 'border-radius': '3px', 'transition-duration': '0.2s' }],
    ]);
    expect(game.shown).toEqual(game.written);
  });
});
