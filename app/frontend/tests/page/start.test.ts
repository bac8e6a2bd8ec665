// Start-up: the first snapshot against the first event, the page before any
// snapshot, what the page loads (its own fonts, nothing from elsewhere) and
// the colour schemes.
import { describe, expect, test } from 'vitest';
import { installed, snapshot } from './support/fixtures.js';
import { footButtons, mainText, rowNames } from './support/read';
import { pageSuite } from './support/suite';

const suite = pageSuite();

describe('the first snapshot', () => {
  const answer = snapshot({ games: [installed({ slug: 'answer', name: 'From the answer' })] });
  const event = snapshot({ games: [installed({ slug: 'event', name: 'From the event' })] });

  test('before any snapshot the sidebar holds the brand, an empty list and Settings, and the main area is empty', async () => {
    const { page, fake, load } = await suite.open({ config: { snapshot: answer, hold: ['get_snapshot'] } });
    await load();
    await expect.poll(() => fake.pending()).toEqual([{ cmd: 'get_snapshot', args: {} }]);
    expect(await page.locator('nav .brand').innerText()).toBe('Torvane');
    expect(await page.locator('nav input').count()).toBe(0);
    expect(await page.locator('nav ul > li').count()).toBe(0);
    expect(await footButtons(page)).toEqual(['Settings']);
    expect(await mainText(page)).toBe('');
  });

  test('an event that comes before the answer of get_snapshot wins over it', async () => {
    const { page, fake, load } = await suite.open({ config: { snapshot: answer, hold: ['get_snapshot'] } });
    await load();
    await expect.poll(() => fake.listeners()).toBe(1);
    await expect.poll(() => fake.pending()).toHaveLength(1);
    await fake.emit(event);
    await expect.poll(() => rowNames(page)).toEqual(['From the event']);
    await fake.settle(0, { value: answer });
    // One more round trip, so the answer's handler has run.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
    expect(await rowNames(page)).toEqual(['From the event']);
  });

  test('an event after the answer replaces the first snapshot whole', async () => {
    const { page, fake, load } = await suite.open({ config: { snapshot: answer } });
    await load();
    await expect.poll(() => rowNames(page)).toEqual(['From the answer']);
    await fake.emit(event);
    await expect.poll(() => rowNames(page)).toEqual(['From the event']);
    expect((await fake.calls()).map((call) => call.cmd)).toEqual(['get_snapshot']);
  });

  test('a command without arguments is sent an empty object', async () => {
    const { page, fake, load } = await suite.open({ config: { snapshot: snapshot() } });
    await load();
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => fake.calls()).toEqual([
      { cmd: 'get_snapshot', args: {} },
      { cmd: 'sign_in', args: {} },
    ]);
  });
});

describe('what the page loads', () => {
  test('its fonts come from the bundle, the basic Latin files only while the text needs no other', async () => {
    const { page, fake, requests, load } = await suite.open({
      config: { snapshot: snapshot({ games: [installed({ slug: 'one', name: 'Plain Latin' })] }) },
    });
    await load();
    await page.locator('nav .row').first().waitFor();
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`);
    });
    expect(loaded).toEqual(expect.arrayContaining(['Schibsted Grotesk 400', 'Schibsted Grotesk 700', 'Schibsted Grotesk 800']));
    expect(await page.evaluate(() => document.fonts.check('800 17px "Schibsted Grotesk"'))).toBe(true);
    const fonts = () => requests.filter((url) => /\.woff2?$/.test(url)).map((url) => new URL(url).pathname);
    expect(fonts().length).toBeGreaterThan(0);
    for (const path of fonts()) expect(path).toMatch(/^\/assets\/schibsted-grotesk-latin-\d00-normal-[\w-]{8}\.woff2$/);

    await fake.emit(snapshot({ games: [installed({ slug: 'one', name: 'Żółw Łódź' })] }));
    await expect.poll(() => fonts().some((path) => path.includes('latin-ext'))).toBe(true);
  });

  test('the page policy refuses requests to other origins, and the watch sees the refusal', async () => {
    const { page, violations, outside, load } = await suite.open({ config: { snapshot: snapshot() } }, { watch: false });
    await load();
    const fetched = await page.evaluate(() =>
      fetch('http://127.0.0.2:9/api').then(
        () => 'answered',
        () => 'refused',
      ),
    );
    expect(fetched).toBe('refused');
    await page.evaluate(() => {
      const image = new Image();
      image.src = 'http://127.0.0.2:9/picture.png';
      document.body.append(image);
    });
    await expect.poll(() => violations()).toEqual(['connect-src http://127.0.0.2:9/api', 'img-src http://127.0.0.2:9/picture.png']);
    // The refused fetch raised no request event: only the policy's report shows it.
    expect(outside).not.toContain('http://127.0.0.2:9/api');
  });
});

describe('the colour schemes', () => {
  const TOKENS = ['--paper', '--sheet', '--ink', '--muted', '--line', '--cobalt', '--cobalt-fill', '--danger', '--danger-fill', '--field', '--scrim'];
  const LIGHT = ['#e6e9ed', '#f7f8fa', '#15181c', '#5d646e', '#d2d7dd', '#2c3bea', '#2c3bea', '#b8321c', '#b8321c', '#fff', '#15181c52'];
  const DARK = ['#121418', '#1b1e23', '#e6e9ee', '#9aa2ad', '#2e333a', '#8490ff', '#2c3bea', '#ff7b61', '#b8321c', '#23272d', '#0009'];

  test.each([
    ['light', LIGHT, 'rgb(230, 233, 237)'],
    ['dark', DARK, 'rgb(18, 20, 24)'],
  ] as const)('the %s scheme sets its tokens, and the page follows it', async (colorScheme, values, paper) => {
    const { page, load } = await suite.open({ colorScheme, config: { snapshot: snapshot() } });
    await load();
    const read = () =>
      page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return names.map((name) => style.getPropertyValue(name).trim());
      }, TOKENS);
    expect(await read()).toEqual(values);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe(paper);
    // Switching the system's scheme recolours the open page.
    await page.emulateMedia({ colorScheme: colorScheme === 'light' ? 'dark' : 'light' });
    expect(await read()).toEqual(colorScheme === 'light' ? DARK : LIGHT);
  });
});
