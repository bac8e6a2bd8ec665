// The game page: its headline and buttons for every state of a game, the
// progress bar and line, the platform chooser, branches and joining, and the
// details list. One loaded page on the page's own clock; each row of a table
// pushes its snapshot into it.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { GameView, JobProgress, Snapshot } from '../../src/lib/snapshot';
import { game, installed, LIBRARY, snapshot } from './support/fixtures.js';
import { SMALLEST_WINDOW, WINDOW } from './support/page.js';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();
const START = 1_700_000_000_000;
const NOW = START + 1000;
const ACCOUNT = { email: 'ada@example.com', name: 'Ada' };

let opened: OpenedPage;
beforeAll(async () => {
  opened = await suite.open({ config: { snapshot: snapshot() } });
  // Paused before the load, so however long the load takes the page starts at NOW.
  await opened.page.clock.install({ time: START });
  await opened.page.clock.pauseAt(NOW);
  await opened.load();
  await opened.page.waitForFunction(() => (window as unknown as { __fake: { listeners(): number } }).__fake.listeners() === 1);
});

interface Shown {
  signedIn?: boolean;
  launchCommand?: string;
  fields?: Partial<Snapshot>;
}

/** Shows the one game `g` of a fresh snapshot. */
async function show(shown: GameView, { signedIn = false, launchCommand = '', fields = {} }: Shown = {}): Promise<void> {
  const base = snapshot();
  const pushed = snapshot({
    games: [{ ...shown, slug: 'g', name: 'G' }],
    account: signedIn ? ACCOUNT : null,
    settings: { ...base.settings, launch_commands: launchCommand ? { g: launchCommand } : {} },
    ...fields,
  });
  await opened.fake.emit(pushed);
}

const headline = async (page: Page) => {
  const line = page.locator('main .headline');
  return (await line.count()) === 0 ? null : line.innerText();
};

/** The action row's buttons: their text (or accessible name), their kind and "(disabled)". */
const buttons = (page: Page) =>
  page.locator('main .actions button').evaluateAll((nodes) =>
    nodes.map((node) => {
      const button = node as HTMLButtonElement;
      const text = button.getAttribute('aria-label') ?? button.innerText.replace(/\s+/g, ' ').trim();
      const kind = button.classList.contains('btn') ? (button.classList.contains('danger') ? 'danger' : 'filled') : 'quiet';
      return `${text} [${kind}]${button.disabled ? ' (disabled)' : ''}`;
    }),
  );

/** The details list as "caption: value" lines. */
const details = (page: Page) =>
  page.locator('main dl').evaluate((list) => {
    const lines: string[] = [];
    for (const term of list.querySelectorAll('dt')) {
      const value = term.nextElementSibling as HTMLElement;
      lines.push(`${term.textContent}: ${value.innerText.replace(/\s+/g, ' ').trim()}`);
    }
    return lines;
  });

const toast = (page: Page) => page.locator('.toast').innerText();

const job = (kind: JobProgress['kind'], phase: JobProgress['phase'], done = 0, total = 0, rate: number | null = null): JobProgress => ({
  kind,
  phase,
  done_bytes: done,
  total_bytes: total,
  rate,
});
const downloading = job('update', 'downloading', 400, 1000, 100);
const MORE = 'More options for G [quiet]';

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The boxes of the action row's buttons, by name. */
const actionBoxes = (page: Page): Promise<Record<string, Box>> =>
  page.locator('main .actions button').evaluateAll((nodes) =>
    Object.fromEntries(
      nodes.map((node) => {
        const { x, y, width, height } = node.getBoundingClientRect();
        return [node.getAttribute('aria-label') ?? (node as HTMLElement).innerText.trim(), { x, y, width, height }];
      }),
    ),
  );

const overlap = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('the headline', () => {
  test.each([
    ['a repair', installed({ progress: job('repair', 'verifying', 1, 2) }), false, 'Checking your files.'],
    ['a first install', game({ latest_version: '2.0.0', progress: job('install', 'preparing') }), false, 'Installing version 2.0.0.'],
    ['an install of an unknown version', game({ latest_version: null, progress: job('install', 'preparing') }), false, 'Installing version .'],
    ['an update', installed({ latest_version: '1.1.0', progress: downloading }), false, 'Updating to version 1.1.0.'],
    ['an update while the game runs', installed({ latest_version: '1.1.0', running: true, progress: downloading }), false, 'Updating to version 1.1.0.'],
    ['a close 5000 ms ago', installed({ running: true, closing_since: NOW - 5000 }), false, "The game hasn't closed. It may be waiting for you, or stuck."],
    ['a close 4999 ms ago', installed({ running: true, closing_since: NOW - 4999 }), false, 'Closing the game.'],
    ['running with an update staged', installed({ running: true, staged_version: '1.1.0' }), false, 'Playing now. Version 1.1.0 installs when you close the game.'],
    ['running', installed({ running: true, locked: true }), false, 'Playing now.'],
    ['locked, signed in', installed({ locked: true }), true, 'You no longer have access to updates. Version 1.0.0 stays playable.'],
    ['locked, signed out', installed({ locked: true }), false, 'Sign in to get updates. Version 1.0.0 stays playable.'],
    ['locked without a known version', installed({ locked: true, installed_version: null }), false, 'Sign in to get updates.'],
    [
      'installed, the new version without a build for it',
      installed({ available: false, latest_version: '2.0.0', status: 'up_to_date' }),
      false,
      'Version 2.0.0 has no Linux (x86-64) build. You have 1.0.0.',
    ],
    ['installed, no build but no newer version', installed({ available: false }), false, null],
    ['not installed', game(), false, 'Version 1.0.0 is available to install.'],
    ['not installed, no version yet', game({ latest_version: null }), false, 'Not installed.'],
    ['unavailable', game({ status: 'unavailable', available: false, platform: 'windows-x86_64' }), false, 'Not available for Windows (x86-64).'],
    ['an update available', installed({ status: 'update_available', latest_version: '2.0.0' }), false, 'Version 2.0.0 is out. You have 1.0.0.'],
    ['staged', installed({ status: 'staged', staged_version: '1.1.0' }), false, 'Version 1.1.0 is ready and installs when you close the game.'],
    ['failed, installed', installed({ status: 'error', error: 'Disk full.' }), false, 'Version 1.0.0 is installed.'],
    ['failed, not installed', game({ status: 'error', error: 'Disk full.' }), false, 'Not installed.'],
    ['up to date', installed(), false, null],
    // A status the type doesn't know, as a newer back end might send one.
    ['an unknown status', installed({ status: 'resting' as GameView['status'] }), false, null],
  ] as [string, GameView, boolean, string | null][])('%s: %j', async (_case, shown, signedIn, text) => {
    const { page } = opened;
    await show(shown, { signedIn });
    await expect.poll(() => headline(page)).toBe(text);
  });
});

describe('the buttons', () => {
  test.each([
    ['running', installed({ running: true }), false, ['Running [filled] (disabled)', 'Close game [quiet]', MORE]],
    ['running while an update downloads', installed({ running: true, progress: downloading }), false, ['Running [filled] (disabled)', 'Close game [quiet]', 'Cancel download [quiet]', MORE]],
    ['running while an update is applied', installed({ running: true, progress: job('update', 'applying') }), false, ['Running [filled] (disabled)', 'Close game [quiet]', MORE]],
    ['closing', installed({ running: true, closing_since: NOW - 4999 }), false, ['Closing… [filled] (disabled)', MORE]],
    ['closing and stuck', installed({ running: true, closing_since: NOW - 5000 }), false, ['Closing… [filled] (disabled)', 'Force close [danger]', MORE]],
    ['closing while an update downloads', installed({ running: true, closing_since: NOW, progress: downloading }), false, ['Closing… [filled] (disabled)', 'Cancel download [quiet]', MORE]],
    ['a first install', game({ progress: job('install', 'preparing') }), false, ['Cancel [quiet]']],
    ['an update being applied', installed({ status: 'applying', progress: job('update', 'applying') }), false, [MORE]],
    ['a job on a failed game', installed({ status: 'error', progress: downloading }), false, ['Cancel [quiet]', MORE]],
    ['not installed', game({ download_bytes: 1_250_000_000 }), false, ['Install 1.3 GB [filled]']],
    ['not installed, nothing to download', game({ download_bytes: 0 }), false, ['Install [filled]']],
    ['not installed, size not known', game({ download_bytes: null }), false, ['Install [filled]']],
    ['not installed, no version yet', game({ latest_version: null }), false, ['Install 1.3 GB [filled] (disabled)']],
    ['unavailable', game({ status: 'unavailable', available: false }), false, ['Install 1.3 GB [filled] (disabled)']],
    ['an update', installed({ status: 'update_available', download_bytes: 0 }), false, ['Update 0 bytes [filled]', 'Play 1.0.0 [quiet]', MORE]],
    ['an update, not playable, size not known', installed({ status: 'update_available', download_bytes: null, can_play: false }), false, ['Update [filled]', MORE]],
    ['failed, installed', installed({ status: 'error' }), false, ['Try again [filled]', MORE]],
    ['failed, not installed', game({ status: 'error' }), false, ['Try again [filled]']],
    ['staged', installed({ status: 'staged', staged_version: '1.1.0' }), false, ['Play [filled]', MORE]],
    ['up to date, nothing to start', installed({ can_play: false }), false, ['Open folder [filled]', MORE]],
    ['locked, signed out', installed({ locked: true }), false, ['Play [filled]', 'Sign in [quiet]', MORE]],
    ['locked, signed in', installed({ locked: true }), true, ['Play [filled]', MORE]],
  ] as [string, GameView, boolean, string[]][])('%s: %j', async (_case, shown, signedIn, expected) => {
    const { page } = opened;
    await show(shown, { signedIn });
    await expect.poll(() => buttons(page)).toEqual(expected);
  });

  test('the closing button leads with a spinner that assistive technology skips', async () => {
    const { page } = opened;
    await show(installed({ running: true, closing_since: NOW }));
    const spinner = page.locator('main .actions .spinner');
    await spinner.waitFor();
    expect(await spinner.evaluate((node) => [node.getAttribute('aria-hidden'), getComputedStyle(node).animationDuration])).toEqual(['true', '0.8s']);
  });

  test('"Force close" shows 5000 ms after the close was asked for, by the page’s clock, until the snapshot drops the close', async () => {
    const { page } = opened;
    await show(installed({ running: true, closing_since: NOW }));
    await expect.poll(() => headline(page)).toBe('Closing the game.');
    await page.clock.runFor(4750);
    expect(await headline(page)).toBe('Closing the game.');
    expect(await buttons(page)).toEqual(['Closing… [filled] (disabled)', MORE]);
    await page.clock.runFor(250);
    expect(await headline(page)).toBe("The game hasn't closed. It may be waiting for you, or stuck.");
    expect(await buttons(page)).toEqual(['Closing… [filled] (disabled)', 'Force close [danger]', MORE]);
    // Still running when the engine gives up on the close: back to the start.
    await show(installed({ running: true }));
    await expect.poll(() => headline(page)).toBe('Playing now.');
    expect(await buttons(page)).toEqual(['Running [filled] (disabled)', 'Close game [quiet]', MORE]);
  });

  // Clicking "…" just as "Force close" came in used to kill the game: the
  // button took the place where "…" had been. Then it took the place of "Close
  // game", so a second click on that ended the game by force.
  test.each([
    ['no job', {}, WINDOW],
    ['an update downloading', { progress: downloading }, WINDOW],
    ['no job, smallest window', {}, SMALLEST_WINDOW],
    ['an update downloading, smallest window', { progress: downloading }, SMALLEST_WINDOW],
  ] as [string, Partial<GameView>, { width: number; height: number }][])(
    'while closing (%s, %j), "Force close" comes in where nothing clickable was, nor "Close game", and moves nothing',
    async (_case, fields, size) => {
      const { page } = opened;
      await page.setViewportSize(size);
      try {
        await show(installed({ running: true, ...fields }));
        await page.getByRole('button', { name: 'Close game' }).waitFor();
        const running = await actionBoxes(page);
        // Earlier tests moved the page's clock on: the close is asked for now.
        const now = await page.evaluate(() => Date.now());
        await show(installed({ running: true, closing_since: now, ...fields }));
        await page.getByRole('button', { name: 'Closing…' }).waitFor();
        const closing = await actionBoxes(page);
        expect(await page.getByRole('button', { name: 'Force close', includeHidden: true }).count()).toBe(0);
        await page.clock.runFor(5000);
        await page.getByRole('button', { name: 'Force close' }).waitFor();
        const stuck = await actionBoxes(page);
        const { 'Force close': force, ...others } = stuck;
        expect(others).toEqual(closing);
        for (const [name, box] of Object.entries({ ...closing, 'Close game': running['Close game'] })) {
          expect({ name, overlaps: overlap(force, box) }).toEqual({ name, overlaps: false });
        }
      } finally {
        await page.setViewportSize(WINDOW);
      }
    },
  );

  // Each state's buttons differ from the one's before it.
  const states: [string, (now: number) => Partial<GameView>][] = [
    ['idle', () => ({})],
    ['running', () => ({ running: true })],
    ['closing', (now) => ({ running: true, closing_since: now })],
    ['stuck', (now) => ({ running: true, closing_since: now - 5000 })],
    ['downloading', () => ({ progress: downloading })],
    ['applying', () => ({ progress: job('update', 'applying') })],
    ['running, downloading', () => ({ running: true, progress: downloading })],
    ['closing, downloading', (now) => ({ running: true, closing_since: now, progress: downloading })],
    ['stuck, downloading', (now) => ({ running: true, closing_since: now - 5000, progress: downloading })],
    ['running, applying', () => ({ running: true, progress: job('update', 'applying') })],
  ];
  test.each([
    ['the first window', WINDOW],
    ['the smallest window', SMALLEST_WINDOW],
  ])('in %s, the row and "…" stay where they are as the game is played, closed and updated; what shows keeps its place', async (_case, size) => {
    const { page } = opened;
    await page.setViewportSize(size);
    try {
      const now = await page.evaluate(() => Date.now());
      const seen: Record<string, { top: number; boxes: Record<string, Box> }> = {};
      await show(game());
      let before = await buttons(page);
      for (const [name, fields] of states) {
        await show(installed(fields(now)));
        await expect.poll(() => buttons(page)).not.toEqual(before);
        before = await buttons(page);
        const top = await page.locator('main .actions').evaluate((row) => row.getBoundingClientRect().top);
        seen[name] = { top, boxes: await actionBoxes(page) };
      }
      const idle = seen.idle;
      for (const [name, { top, boxes }] of Object.entries(seen)) {
        expect({ name, top, more: boxes['More options for G'] }).toEqual({ name, top: idle.top, more: idle.boxes['More options for G'] });
      }
      // From running on, as the close goes on and the job moves into place.
      const keeps = (name: string, from: string, to: string[]) => {
        for (const state of to) expect({ name, state, box: seen[state].boxes[name] }).toEqual({ name, state, box: seen[from].boxes[name] });
      };
      keeps('Cancel download', 'running, downloading', ['closing, downloading', 'stuck, downloading']);
      keeps('Running', 'running, downloading', ['running', 'running, applying']);
      keeps('Close game', 'running, downloading', ['running', 'running, applying']);
      // The smallest window has no room for it beside "Cancel download": it goes
      // to a line of its own, still at the row's end.
      if (size === WINDOW) keeps('Force close', 'stuck', ['stuck, downloading']);
    } finally {
      await page.setViewportSize(WINDOW);
    }
  });

  const g = { slug: 'g' };
  test.each([
    ['Force close', installed({ running: true, closing_since: NOW - 6000 }), { cmd: 'force_close_game', args: g }],
    ['Close game', installed({ running: true }), { cmd: 'close_game', args: g }],
    ['Cancel download', installed({ running: true, progress: downloading }), { cmd: 'cancel', args: g }],
    ['Cancel', game({ progress: job('install', 'preparing') }), { cmd: 'cancel', args: g }],
    ['Update', installed({ status: 'update_available' }), { cmd: 'update', args: g }],
    ['Try again', installed({ status: 'error' }), { cmd: 'update', args: g }],
    ['Try again', game({ status: 'error' }), { cmd: 'install', args: { slug: 'g', library: null } }],
    ['Install', game(), { cmd: 'install', args: { slug: 'g', library: null } }],
    ['Play', installed(), { cmd: 'play', args: g }],
    ['Play 1.0.0', installed({ status: 'update_available' }), { cmd: 'play', args: g }],
    ['Open folder', installed({ can_play: false }), { cmd: 'open_folder', args: g }],
    ['Sign in', installed({ locked: true }), { cmd: 'sign_in', args: {} }],
  ] as [string, GameView, { cmd: string; args: unknown }][])('"%s" sends %j; a refusal shows in the toast unchanged', async (label, shown, call) => {
    const { page, fake } = opened;
    await show(shown);
    await fake.refuse(call.cmd, `${label}: Already working on this game.`);
    await fake.clearCalls();
    await page.locator('main .actions button', { hasText: new RegExp(`^\\s*${label}\\b`) }).first().click();
    await expect.poll(() => fake.calls()).toEqual([call]);
    await expect.poll(() => toast(page)).toBe(`${label}: Already working on this game.`);
    await fake.accept(call.cmd);
  });

  // At the row's end the menu meets the window's edge in the first window, and
  // is kept 8 pixels inside it; in a wide one it opens under the button.
  test.each([
    ['the first window', WINDOW],
    ['a wide window', { width: 1600, height: 900 }],
  ])('in %s, the menu button opens the game menu under its left edge', async (_case, size) => {
    const { page } = opened;
    await page.setViewportSize(size);
    try {
      await show(installed());
      const more = page.getByRole('button', { name: 'More options for G' });
      expect(await more.evaluate((node) => [node.getAttribute('title'), node.getAttribute('aria-haspopup')])).toEqual(['More options', 'menu']);
      expect(await more.locator('circle').evaluateAll((dots) => dots.map((dot) => ['cx', 'cy', 'r'].map((key) => dot.getAttribute(key)).join(' ')))).toEqual([
        '4.5 10 1.7',
        '10 10 1.7',
        '15.5 10 1.7',
      ]);
      const box = await more.evaluate((node) => node.getBoundingClientRect().toJSON() as DOMRect);
      await more.click();
      const menu = page.locator('[role=menu]');
      await menu.waitFor();
      const at = await menu.evaluate((node) => node.getBoundingClientRect().toJSON() as DOMRect);
      expect(at.left).toBeCloseTo(Math.min(box.left, size.width - at.width - 8), 2);
      expect(at.top).toBeCloseTo(box.bottom + 6, 2);
      await menu.press('Escape');
      await menu.waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize(WINDOW);
    }
  });
});

describe('progress', () => {
  const GB = 1_000_000_000;
  test.each([
    ['downloading', job('install', 'downloading', 1.2 * GB, 3.4 * GB, 12_500_000), '1.2 GB of 3.4 GB downloaded at 12.5 MB/s, 3 min left', 35],
    ['downloading without a rate', job('install', 'downloading', 1.2 * GB, 3.4 * GB, null), '1.2 GB of 3.4 GB downloaded', 35],
    ['downloading at a rate of 0', job('install', 'downloading', 1.2 * GB, 3.4 * GB, 0), '1.2 GB of 3.4 GB downloaded', 35],
    ['downloading with no total yet', job('install', 'downloading', 0, 0, null), '0 bytes of 0 bytes downloaded', null],
    ['downloading past the total', job('update', 'downloading', 5000, 4000, null), '5.0 KB of 4.0 KB downloaded', 100],
    ['building', job('update', 'building', 250, 1000), 'Assembling files, 25%', 25],
    ['building, nearly done', job('update', 'building', 999, 1000), 'Assembling files, 99%', 100],
    ['verifying', job('repair', 'verifying', 0.5 * GB, 2 * GB), 'Checking 2.0 GB of files, 25%', 25],
    ['verifying with no total', job('repair', 'verifying', 0, 0), 'Checking 0 bytes of files, 0%', null],
    ['applying', job('update', 'applying', 10, 10), 'Moving files into place', null],
    ['preparing', job('update', 'preparing'), 'Working out what changed', null],
  ] as [string, JobProgress, string, number | null][])('%s: "%s"', async (_case, progress, line, now) => {
    const { page } = opened;
    await show(installed({ status: progress.phase, progress }));
    await expect.poll(() => page.locator('main .status').innerText()).toBe(line);
    const bar = await page.getByRole('progressbar').evaluate((node) => ({
      label: node.getAttribute('aria-label'),
      range: [node.getAttribute('aria-valuemin'), node.getAttribute('aria-valuemax')],
      now: node.getAttribute('aria-valuenow'),
      indeterminate: node.classList.contains('indeterminate'),
      width: (node.querySelector('.fill') as HTMLElement).style.width,
    }));
    expect({ ...bar, width: bar.width === '' ? null : parseFloat(bar.width) }).toEqual({
      label: line,
      range: ['0', '100'],
      now: now === null ? null : String(now),
      indeterminate: now === null,
      width: now === null ? null : expect.closeTo(Math.min(1, progress.done_bytes / progress.total_bytes) * 100, 3),
    });
  });

  // Within a phase and from one measured phase to the next the fill eases from
  // the width it shows; from a sliding fill it used to ease from the slide's
  // 30%, so a bar that came in at "Assembling files, 100%" stood at two thirds.
  test.each([
    ['a sliding bar turns measured', job('update', 'preparing'), job('update', 'building', 100, 100), 'Assembling files, 100%', [], 100],
    ['a measured bar turns sliding', job('update', 'building', 100, 100), job('update', 'applying'), 'Moving files into place', [], 30],
    ['a phase goes on', job('update', 'building', 40, 100), job('update', 'building', 100, 100), 'Assembling files, 100%', [['40%', '100%', 250]], null],
    [
      'one measured phase follows another',
      job('update', 'downloading', 100, 100),
      job('update', 'building', 25, 100),
      'Assembling files, 25%',
      [['100%', '25%', 250]],
      null,
    ],
  ] as [string, JobProgress, JobProgress, string, [string, string, number][], number | null][])(
    'when %s, the fill eases from the width it showed: %j to %j',
    async (_case, from, to, line, eases, shows) => {
      const { page } = opened;
      // A new bar, so that no width transition is under way.
      await show(installed());
      await show(installed({ progress: from }));
      await page.locator('main .progress').waitFor();
      await show(installed({ progress: to }));
      await expect.poll(() => page.locator('main .status').innerText()).toBe(line);
      const fill = await page.locator('main .progress .fill').evaluate((node) => ({
        eases: node
          .getAnimations()
          .filter((animation) => animation instanceof CSSTransition && animation.transitionProperty === 'width')
          .map((animation) => {
            const effect = animation.effect as KeyframeEffect;
            const [start, end] = effect.getKeyframes();
            return [start.width, end.width, effect.getTiming().duration];
          }),
        shows: Math.round((node.getBoundingClientRect().width / node.parentElement!.getBoundingClientRect().width) * 100),
      }));
      expect(fill.eases).toEqual(eases);
      if (shows !== null) expect(fill.shows).toBe(shows);
    },
  );

  test('the fill of another game starts at its own width', async () => {
    const { page, fake } = opened;
    const games = [
      installed({ slug: 'a', name: 'A', progress: job('update', 'building', 80, 100) }),
      installed({ slug: 'b', name: 'B', progress: job('update', 'building', 20, 100) }),
    ];
    await fake.emit(snapshot({ games }));
    await page.locator('nav ul .row', { hasText: 'A' }).click();
    await expect.poll(() => page.locator('main .status').innerText()).toBe('Assembling files, 80%');
    await page.locator('nav ul .row', { hasText: 'B' }).click();
    await expect.poll(() => page.locator('main .status').innerText()).toBe('Assembling files, 20%');
    const fill = await page.locator('main .progress .fill').evaluate((node) => [
      node.getAnimations().length,
      Math.round((node.getBoundingClientRect().width / node.parentElement!.getBoundingClientRect().width) * 100),
    ]);
    expect(fill).toEqual([0, 20]);
  });

  test('the indeterminate fill slides a 30% wide fill across the track', async () => {
    const { page } = opened;
    // A new bar, so that no width transition is under way.
    await show(installed());
    await show(installed({ progress: job('update', 'preparing') }));
    const fill = page.locator('main .progress .fill');
    await fill.waitFor();
    const look = await fill.evaluate((node) => {
      const style = getComputedStyle(node);
      const track = node.parentElement!.getBoundingClientRect().width;
      return [Math.round((node.getBoundingClientRect().width / track) * 100), style.animationDuration, style.animationIterationCount];
    });
    expect(look).toEqual([30, '1.2s', 'infinite']);
  });

  test('with reduced motion an install of unknown size shows a full, faint bar that does not move', async () => {
    const still = await suite.open({ reducedMotion: 'reduce', config: { snapshot: snapshot({ games: [game({ progress: job('install', 'preparing') })] }) } });
    await still.load();
    const fill = still.page.locator('main .progress.indeterminate .fill');
    await fill.waitFor();
    const look = await fill.evaluate((node) => {
      const style = getComputedStyle(node);
      return [node.getBoundingClientRect().width === node.parentElement!.getBoundingClientRect().width, style.animationName, style.opacity];
    });
    expect(look).toEqual([true, 'none', '0.35']);
  });

  test.each([
    ['an error', installed({ error: 'Couldn’t write the files.', notice: 'Ignored.' }), true, 'Couldn’t write the files.'],
    ['a notice', installed({ notice: 'Version 1.1.0 is ready. It installs when you close the game.' }), false, 'Version 1.1.0 is ready. It installs when you close the game.'],
    ['a job over an error', installed({ error: 'Old failure.', progress: job('update', 'preparing') }), false, 'Working out what changed'],
  ] as [string, GameView, boolean, string][])('the status line shows %s', async (_case, shown, error, text) => {
    const { page } = opened;
    await show(shown);
    await expect.poll(() => page.locator('main .status').innerText()).toBe(text);
    expect(await page.locator('main .status').evaluate((node) => node.classList.contains('error'))).toBe(error);
  });
});

describe('the platform chooser', () => {
  const chooser = (page: Page) =>
    page.evaluate(() => {
      const block = document.querySelector('main .platform');
      if (!block) return null;
      const select = block.querySelector('select')!;
      return {
        label: block.querySelector('label > span')!.textContent,
        options: [...select.options].map((option) => `${option.value}: ${option.text}`),
        chosen: select.value,
        disabled: select.disabled,
        hint: block.querySelector('.hint')?.textContent ?? null,
      };
    });

  test.each([
    ['one build for this computer', game(), null],
    ['no builds known', game({ platforms: [] , platform: 'windows-x86_64' }), null],
    ['installed, with other builds', installed({ platforms: ['linux-x86_64', 'windows-x86_64'] }), null],
    [
      'two builds, this computer’s chosen',
      game({ platforms: ['windows-x86_64', 'linux-x86_64'] }),
      { options: ['windows-x86_64: Windows (x86-64)', 'linux-x86_64: Linux (x86-64) — this computer'], chosen: 'linux-x86_64', hint: null },
    ],
    [
      'another computer’s build chosen',
      game({ platforms: ['windows-x86_64', 'linux-x86_64'], platform: 'windows-x86_64' }),
      {
        options: ['windows-x86_64: Windows (x86-64)', 'linux-x86_64: Linux (x86-64) — this computer'],
        chosen: 'windows-x86_64',
        hint: 'This build is for Windows (x86-64). It may not run on this computer.',
      },
    ],
    [
      'only a build for another computer',
      game({ platforms: ['windows-x86_64'], available: false, status: 'unavailable', latest_version: '3.1.0' }),
      {
        options: ['windows-x86_64: Windows (x86-64)', 'linux-x86_64: Linux (x86-64) — this computer, no build'],
        chosen: 'linux-x86_64',
        hint: 'Version 3.1.0 has a build for Windows (x86-64). You can install it instead; it may not run here.',
      },
    ],
    [
      'a native platform of Windows with only a Linux build',
      game({ platforms: ['linux-x86_64'], platform: 'windows-x86_64', native_platform: 'windows-x86_64', available: false, status: 'unavailable' }),
      {
        options: ['linux-x86_64: Linux (x86-64)', 'windows-x86_64: Windows (x86-64) — this computer, no build'],
        chosen: 'windows-x86_64',
        hint: 'Version 1.0.0 has a build for Linux (x86-64). You can install it instead; it may not run here.',
      },
    ],
    [
      'a chosen platform without a build, no version known',
      game({ platforms: ['windows-x86_64', 'macos-aarch64'], platform: 'linux-aarch64', available: false, latest_version: null }),
      {
        options: [
          'windows-x86_64: Windows (x86-64)',
          'macos-aarch64: macOS (ARM64, Apple silicon)',
          'linux-x86_64: Linux (x86-64) — this computer, no build',
          'linux-aarch64: Linux (ARM64) — no build',
        ],
        chosen: 'linux-aarch64',
        hint: 'Version  has builds for Windows (x86-64), macOS (ARM64, Apple silicon). You can install one of those instead; it may not run here.',
      },
    ],
  ] as [string, GameView, { options: string[]; chosen: string; hint: string | null } | null][])('%s', async (_case, shown, expected) => {
    const { page } = opened;
    await show(shown);
    await expect.poll(() => chooser(page)).toEqual(expected && { label: 'Install for', disabled: false, ...expected });
  });

  test('a change sends the choice; a refusal shows in the toast and the select goes back; a job disables it', async () => {
    const { page, fake } = opened;
    const shown = game({ platforms: ['windows-x86_64', 'linux-x86_64'] });
    await show(shown);
    const select = page.locator('main .platform select');
    await fake.clearCalls();
    await select.selectOption('windows-x86_64');
    expect(await fake.calls()).toEqual([{ cmd: 'set_platform', args: { slug: 'g', platform: 'windows-x86_64' } }]);
    await show({ ...shown, platform: 'windows-x86_64' });
    await expect.poll(() => chooser(page)).toMatchObject({ chosen: 'windows-x86_64' });

    await fake.refuse('set_platform', 'Uninstall the game first to switch platforms.');
    await select.selectOption('linux-x86_64');
    await expect.poll(() => toast(page)).toBe('Uninstall the game first to switch platforms.');
    expect(await select.inputValue()).toBe('windows-x86_64');
    await fake.accept('set_platform');

    await show({ ...shown, progress: job('install', 'preparing') });
    await expect.poll(() => chooser(page)).toMatchObject({ disabled: true });
  });
});

describe('branches', () => {
  const branch = (name: string, playable: boolean, can_join: boolean) => ({ name, playable, can_join, access: can_join ? 'open' : 'public' });
  const branchRow = (page: Page) =>
    page.locator('main dd.branch').evaluate((value) => {
      const select = value.querySelector('select');
      return {
        select: select && { options: [...select.options].map((option) => option.value), index: select.selectedIndex, disabled: select.disabled },
        text: (() => {
          const copy = value.cloneNode(true) as HTMLElement;
          copy.querySelector('select')?.remove();
          return [...copy.children].map((part) => part.textContent!.replace(/\s+/g, ' ').trim());
        })(),
      };
    });

  test.each([
    ['one playable branch', installed({ channels: [branch('main', true, false)] }), true, { select: null, text: ['main'] }],
    ['no playable branch', installed({ channel: 'gone', channels: [] }), true, { select: null, text: ['gone'] }],
    [
      'two playable branches',
      installed({ channel: 'main', channels: [branch('beta', true, false), branch('main', true, false), branch('staff', false, false)] }),
      true,
      { select: { options: ['beta', 'main'], index: 1, disabled: false }, text: [] },
    ],
    [
      'a chosen branch that isn’t playable',
      installed({ channel: 'staff', channels: [branch('beta', true, false), branch('main', true, false)] }),
      true,
      { select: { options: ['beta', 'main'], index: -1, disabled: false }, text: [] },
    ],
    [
      'a job running',
      installed({ channels: [branch('beta', true, false), branch('main', true, false)], progress: downloading }),
      true,
      { select: { options: ['beta', 'main'], index: 1, disabled: true }, text: [] },
    ],
    [
      'branches to join, signed in',
      installed({ channels: [branch('beta', false, true), branch('main', true, false), branch('nightly', false, true)] }),
      true,
      { select: null, text: ['main', 'The beta branch is open to try. Join beta', 'The nightly branch is open to try. Join nightly'] },
    ],
    [
      'a branch to join, signed out',
      installed({ channels: [branch('beta', false, true), branch('main', true, false)] }),
      false,
      { select: null, text: ['main', 'The beta branch is open to try. Sign in to join'] },
    ],
  ] as [string, GameView, boolean, unknown][])('%s', async (_case, shown, signedIn, expected) => {
    const { page } = opened;
    await show(shown, { signedIn });
    await expect.poll(() => branchRow(page)).toEqual(expected);
  });

  test('a change of branch sends it', async () => {
    const { page, fake } = opened;
    await show(installed({ channels: [branch('beta', true, false), branch('main', true, false)] }));
    await fake.clearCalls();
    await page.locator('main dd.branch select').selectOption('beta');
    expect(await fake.calls()).toEqual([{ cmd: 'set_channel', args: { slug: 'g', channel: 'beta' } }]);
  });

  test('joining shows on its link and disables every join until the answer; a refusal goes to the toast', async () => {
    const { page, fake } = opened;
    await show(installed({ channels: [branch('beta', false, true), branch('main', true, false), branch('nightly', false, true)] }), { signedIn: true });
    const links = () =>
      page.locator('main .join button').evaluateAll((nodes) => nodes.map((node) => `${node.textContent!.trim()}${(node as HTMLButtonElement).disabled ? ' (disabled)' : ''}`));
    await fake.hold('join_channel');
    await fake.clearCalls();
    await page.getByRole('button', { name: 'Join beta' }).click();
    await expect.poll(links).toEqual(['Joining… (disabled)', 'Join nightly (disabled)']);
    expect(await fake.pending()).toEqual([{ cmd: 'join_channel', args: { slug: 'g', channel: 'beta' } }]);
    // A new snapshot meanwhile keeps the join in flight.
    await show(installed({ channels: [branch('beta', false, true), branch('main', true, false), branch('nightly', false, true)] }), { signedIn: true });
    expect(await links()).toEqual(['Joining… (disabled)', 'Join nightly (disabled)']);
    await fake.settle(0, { error: "Can't reach the update server." });
    await expect.poll(links).toEqual(['Join beta', 'Join nightly']);
    expect(await toast(page)).toBe("Can't reach the update server.");

    await page.getByRole('button', { name: 'Join nightly' }).click();
    await expect.poll(links).toEqual(['Join beta (disabled)', 'Joining… (disabled)']);
    await fake.settle(0);
    await expect.poll(links).toEqual(['Join beta', 'Join nightly']);
    await fake.release('join_channel');
  });

  test('"Sign in to join" starts a sign-in', async () => {
    const { page, fake } = opened;
    await show(installed({ channels: [branch('beta', false, true), branch('main', true, false)] }));
    await fake.clearCalls();
    await page.getByRole('button', { name: 'Sign in to join' }).click();
    expect(await fake.calls()).toEqual([{ cmd: 'sign_in', args: {} }]);
  });
});

describe('the details', () => {
  test.each([
    ['not installed', game(), '', ['Branch: main', 'Install size: 1.3 GB']],
    ['installed', installed({ installed_size: 2_400_000 }), '', ['Version: 1.0.0', 'Branch: main', 'Size on disk: 2.4 MB', `Location: ${LIBRARY}/game Open folder`]],
    [
      'installed for another computer, private, with a launch command',
      installed({ platform: 'windows-x86_64', visibility: 'private' }),
      'gamemoderun %command%',
      [
        'Platform: Windows (x86-64) build',
        'Version: 1.0.0',
        'Branch: main',
        'Access: Private. Only the studio and people it gives access to can see this game.',
        'Size on disk: 1.3 GB',
        `Location: ${LIBRARY}/game Open folder`,
        'Launch command: gamemoderun %command% Change',
      ],
    ],
    ['a folder without a known version', installed({ installed_version: null, latest_size: 5_000 }), '', ['Branch: main', 'Install size: 5.0 KB']],
    ['another computer’s build, not installed', game({ platform: 'windows-x86_64', visibility: 'public' }), '', ['Branch: main', 'Install size: 1.3 GB']],
  ] as [string, GameView, string, string[]][])('%s', async (_case, shown, launchCommand, expected) => {
    const { page } = opened;
    await show(shown, { launchCommand });
    await expect.poll(() => details(page)).toEqual(expected);
  });

  test('a long location and command stay on one line with an ellipsis, selectable, their links in view', async () => {
    const { page, fake } = opened;
    const deep = `${LIBRARY}/${'a-very-long-folder-name/'.repeat(8)}g`;
    await show(installed({ install_dir: deep }), { launchCommand: `env ${'SOME_VARIABLE=value '.repeat(10)}%command%` });
    const rows = await page.locator('main dd.path').evaluateAll((values) =>
      values.map((value) => {
        const text = value.querySelector('.value')!;
        const link = value.querySelector('button')!.getBoundingClientRect();
        const article = value.closest('article')!.getBoundingClientRect();
        const style = getComputedStyle(text);
        return {
          cut: text.scrollWidth > text.clientWidth,
          overflow: style.textOverflow,
          select: style.userSelect,
          linkInView: link.right <= article.right && link.width > 0,
          oneLine: value.getBoundingClientRect().height < 30,
        };
      }),
    );
    const expected = { cut: true, overflow: 'ellipsis', select: 'text', linkInView: true, oneLine: true };
    expect(rows).toEqual([expected, expected]);

    await fake.clearCalls();
    await page.locator('main dd.path').first().getByRole('button', { name: 'Open folder' }).click();
    expect(await fake.calls()).toEqual([{ cmd: 'open_folder', args: { slug: 'g' } }]);
    await page.getByRole('button', { name: 'Change' }).click();
    const dialog = page.getByRole('dialog', { name: 'Launch options for G' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
