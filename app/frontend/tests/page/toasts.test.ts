// The alert toast, on the page's own clock: messages shown once by id, five
// seconds each, a newer text restarting the time.
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import { snapshot } from './support/fixtures.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const START = 1_700_000_000_000;

let opened: OpenedPage;
beforeAll(async () => {
  opened = await suite.open({ config: { snapshot: snapshot({ message: { id: 7, text: 'Signed in as Ada.' } }) } });
  // Paused before the load, so however long the load takes the page starts 1 s after START.
  await opened.page.clock.install({ time: START });
  await opened.page.clock.pauseAt(START + 1000);
  await opened.load();
});

const toast = async (page: Page) => ((await page.getByRole('alert').count()) === 0 ? null : await page.getByRole('alert').textContent());
const message = (id: number, text: string) => snapshot({ message: { id, text } });

test('the first snapshot’s message shows, and snapshots that repeat it show it no more', async () => {
  const { page, fake } = opened;
  await expect.poll(() => toast(page)).toBe('Signed in as Ada.');
  await page.clock.runFor(5000);
  expect(await toast(page)).toBe(null);
  await fake.emit(message(7, 'Signed in as Ada.'));
  await fake.emit(message(7, 'Signed in as Ada.'));
  expect(await toast(page)).toBe(null);
});

test('a new id shows again, even with the same text, for 5000 ms', async () => {
  const { page, fake } = opened;
  await fake.emit(message(8, 'Signed in as Ada.'));
  expect(await toast(page)).toBe('Signed in as Ada.');
  expect(await page.getByRole('alert').getAttribute('class')).toContain('toast');
  await page.clock.runFor(4999);
  expect(await toast(page)).toBe('Signed in as Ada.');
  await page.clock.runFor(1);
  expect(await toast(page)).toBe(null);
});

test('a second toast within 5000 ms replaces the first and gets a full 5000 ms of its own', async () => {
  const { page, fake } = opened;
  await fake.emit(message(9, 'Signed out ada@example.com.'));
  await page.clock.runFor(3000);
  await fake.emit(message(10, 'Published stars 1.2 to main.'));
  expect(await toast(page)).toBe('Published stars 1.2 to main.');
  await page.clock.runFor(4999);
  expect(await toast(page)).toBe('Published stars 1.2 to main.');
  await page.clock.runFor(1);
  expect(await toast(page)).toBe(null);
});

test('a refused command shows its text unchanged, replacing a message', async () => {
  const { page, fake } = opened;
  const ready = message(11, 'Couldn’t open /games: gone');
  ready.launcher_update = { ...ready.launcher_update, phase: 'ready', version: '0.2.0' };
  const refusal = 'Wait for downloads to finish, or cancel them, before restarting.';
  await fake.refuse('install_launcher_update', refusal);
  await fake.emit(ready);
  expect(await toast(page)).toBe('Couldn’t open /games: gone');
  await page.clock.runFor(2000);
  await page.locator('nav .restart').click();
  await expect.poll(() => toast(page)).toBe(refusal);
  await page.clock.runFor(4999);
  expect(await toast(page)).toBe(refusal);
  await page.clock.runFor(1);
  expect(await toast(page)).toBe(null);
});

test('text from the back end is shown as text, never as markup', async () => {
  const { page, fake } = opened;
  await fake.emit(message(12, '<img src=x onerror="document.title=1"><b>bold</b>'));
  expect(await toast(page)).toBe('<img src=x onerror="document.title=1"><b>bold</b>');
  expect(await page.locator('.toast b, .toast img').count()).toBe(0);
});
