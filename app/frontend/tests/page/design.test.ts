// The design system's base rules as a user meets them: what can be selected,
// the keyboard focus ring, disabled buttons, dialogs in small windows and
// reduced motion.
import { beforeAll, describe, expect, test } from 'vitest';
import { installed, snapshot } from './support/fixtures.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const shown = snapshot({ games: [installed({ slug: 'g', name: 'G' })], settings: { ...snapshot().settings, hidden: [] } });

describe('base rules', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await suite.open({ config: { snapshot: shown } });
    await opened.load();
    await opened.page.locator('nav ul .row').waitFor();
  });

  test('the sidebar and headings select nothing; the search field does', async () => {
    const { page } = opened;
    const userSelect = (selector: string) => page.locator(selector).first().evaluate((node) => getComputedStyle(node).userSelect);
    expect(await userSelect('nav .brand')).toBe('none');
    expect(await userSelect('nav ul .row')).toBe('none');
    expect(await userSelect('main h1')).toBe('none');
    expect(await userSelect('nav input')).toBe('text');
    await page.mouse.move(10, 10);
    await page.mouse.down();
    await page.mouse.move(600, 400);
    await page.mouse.up();
    expect(await page.evaluate(() => getSelection()?.toString())).toBe('');
  });

  test('keyboard focus draws the cobalt ring outside the element', async () => {
    const { page } = opened;
    await page.locator('nav input').focus();
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement!);
      return [document.activeElement!.textContent, style.outlineStyle, style.outlineWidth, style.outlineOffset, style.outlineColor];
    });
    expect(ring).toEqual(['G 1.0.0', 'solid', '2px', '2px', 'rgb(44, 59, 234)']);
  });

  // The list clips what leaves it, and the sidebar meets the window's edge and the main area.
  test.each([
    ['a game row', 'nav ul .row', 'ul'],
    ['the Settings button', 'nav .foot .settings', 'nav'],
  ])('the focus ring of %s has room at its sides', async (_case, selector, within) => {
    const { page } = opened;
    await page.keyboard.press('Shift');
    await page.locator(selector).focus();
    const room = await page.locator(selector).evaluate((node, within) => {
      const style = getComputedStyle(node);
      const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
      const row = node.getBoundingClientRect();
      const clip = node.closest(within)!.getBoundingClientRect();
      return { ring: style.outlineStyle, left: row.left - reach - clip.left, right: clip.right - (row.right + reach) };
    }, within);
    expect(room).toEqual({ ring: 'solid', left: expect.toSatisfy((gap: number) => gap >= 0), right: expect.toSatisfy((gap: number) => gap >= 0) });
    expect(await page.locator(selector).evaluate((node) => node.matches(':focus-visible'))).toBe(true);
  });

  test('a disabled filled button keeps its disabled look while hovered; an enabled one darkens', async () => {
    const { page } = opened;
    await page.evaluate(() => {
      const row = document.createElement('div');
      row.id = 'buttons';
      row.innerHTML = '<button class="btn" disabled>Off</button> <button class="btn">On</button> <button class="btn danger">Drop</button>';
      document.querySelector('main')!.append(row);
    });
    const look = async (name: string) => {
      await page.getByRole('button', { name, exact: true }).hover({ force: true });
      return page.getByRole('button', { name, exact: true }).evaluate((node) => [getComputedStyle(node).backgroundColor, getComputedStyle(node).cursor]);
    };
    expect(await look('Off')).toEqual(['rgb(197, 203, 211)', 'default']);
    expect(await look('On')).toEqual(['rgb(31, 43, 196)', 'pointer']);
    expect(await look('Drop')).toEqual(['rgb(150, 40, 15)', 'pointer']);
    await page.evaluate(() => document.getElementById('buttons')!.remove());
  });
});

test('a dialog never grows past the window less 48 pixels', async () => {
  const { page, load } = await suite.open({ config: { snapshot: shown }, viewport: { width: 420, height: 400 } });
  await load();
  await page.locator('nav ul .row').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Launch options…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const size = await dialog.evaluate((node) => [node.getBoundingClientRect().width, getComputedStyle(node).maxHeight]);
  expect(size).toEqual([420 - 48, `${400 - 48}px`]);
});

test('with reduced motion every transition lasts a hundredth of a millisecond', async () => {
  const { page, load } = await suite.open({ config: { snapshot: shown }, reducedMotion: 'reduce' });
  await load();
  await page.locator('nav ul .row').waitFor();
  const hidden = snapshot({ games: [installed({ slug: 'g', name: 'G' }), installed({ slug: 'h', name: 'H', install_dir: null })] });
  hidden.settings.hidden = ['h'];
  await page.evaluate((payload) => (window as unknown as { __fake: { emit(p: unknown): void } }).__fake.emit(payload), hidden);
  const chevron = page.locator('nav .toggle svg');
  expect(await chevron.evaluate((node) => getComputedStyle(node).transitionDuration)).toBe('1e-05s');
});
