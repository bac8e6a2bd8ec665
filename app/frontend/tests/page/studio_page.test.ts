// The studio view: the role line and the sections each role sees, the
// studio chooser, switching studios, the screen without a studio, and the
// new-studio form.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { mainText } from './support/read';
import {
  ME_EMAIL,
  ok,
  openStudio,
  profile,
  refused,
  reopenStudio,
  showStudio,
  studioCalls,
  studioGame,
  studioHeading,
  studioRecord,
  toast,
} from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

const tabs = (page: Page) => page.getByRole('navigation', { name: 'Studio sections' }).getByRole('button').allTextContents();
const activeTab = (page: Page) => page.locator('nav[aria-label="Studio sections"] [aria-current=page]').textContent();
const lede = (page: Page) => page.locator('main .lede').textContent();
const heading = (page: Page) => page.locator('main h1').textContent();
const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Studio sections' }).getByRole('button', { name }).click();

const NORTH = { slug: 'northwind', name: 'Northwind Games' };
const HARBOUR = { slug: 'harbour', name: 'Harbour Lights' };

describe('one studio', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await openStudio(suite, { routes: { 'GET /api/studios/northwind': ok(studioRecord()) } });
    await studioHeading(opened.page, 'Northwind Games');
  });

  test.each([
    ['owner', "You're an owner here.", ['Games', 'Members', 'API tokens', 'Activity']],
    ['admin', "You're an admin here.", ['Games', 'Members', 'API tokens', 'Activity']],
    ['developer', "You're a developer here.", ['Games', 'Members']],
    ['tester', "You're a tester here.", ['Games', 'Members']],
    [null, "You're a visitor here.", ['Games', 'Members']],
  ])('as %s: "%s", with the sections %j', async (role, line, sections) => {
    const { page } = opened;
    await showStudio(opened, studioRecord({ your_role: role }));
    expect(await lede(page)).toBe(line);
    expect(await tabs(page)).toEqual(sections);
    expect(await activeTab(page)).toBe('Games');
    // A single studio needs no chooser, and only a platform administrator creates studios.
    expect(await page.getByRole('combobox', { name: 'Studio' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'New studio' }).count()).toBe(0);
  });

  test('a tab makes its section current; the active tab is marked', async () => {
    const { page } = opened;
    await showStudio(opened, studioRecord({ your_role: 'admin' }));
    await tab(page, 'Activity');
    expect(await activeTab(page)).toBe('Activity');
    expect(await page.locator('nav[aria-label="Studio sections"] .active').textContent()).toBe('Activity');
    await expect.poll(() => mainText(page)).toContain('Nothing has happened in this studio yet.');
  });

  test('before the studio has loaded: an empty heading, a visitor, Games and Members, no section', async () => {
    const { page, fake } = opened;
    await fake.hold('GET /api/studios/northwind');
    await reopenStudio(page);
    await expect.poll(() => fake.pending()).toHaveLength(1);
    expect([await heading(page), await lede(page), await tabs(page)]).toEqual(['', "You're a visitor here.", ['Games', 'Members']]);
    expect(await mainText(page)).toBe("You're a visitor here. Games Members");
    await fake.release('GET /api/studios/northwind');
    await fake.settle(0, { value: studioRecord({ games: [studioGame('ashfall', 'Ashfall')] }) });
    await expect.poll(() => mainText(page)).toContain('1 game');
  });

  test('a failed load shows its text in the toast and keeps the header as it was', async () => {
    const { page, fake } = opened;
    await fake.route('GET /api/studios/northwind', refused('Not a member of this studio (403 Forbidden)'));
    await reopenStudio(page);
    await expect.poll(() => toast(page)).toBe('Not a member of this studio (403 Forbidden)');
    expect(await mainText(page)).toBe("You're a visitor here. Games Members");
  });

  test('a studio record without games or members shows empty lists', async () => {
    const { page } = opened;
    await showStudio(opened, { slug: 'northwind', name: 'Northwind Games', your_role: 'developer' });
    expect(await mainText(page)).toContain('0 games No games yet. An owner or admin can create one.');
    await tab(page, 'Members');
    await expect.poll(() => mainText(page)).toContain('0 members');
  });
});

describe('two studios', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await openStudio(suite, {
      me: profile([NORTH, HARBOUR]),
      routes: {
        'GET /api/studios/northwind': ok(studioRecord({ your_role: 'owner', games: [studioGame('ashfall', 'Ashfall')] })),
        'GET /api/studios/harbour': ok(studioRecord({ slug: 'harbour', name: 'Harbour Lights', your_role: 'developer' })),
      },
    });
    await studioHeading(opened.page, 'Northwind Games');
  });

  const chooser = (page: Page) => page.getByRole('combobox', { name: 'Studio' });

  test('the chooser lists the studios and shows the first until another is chosen', async () => {
    const { page } = opened;
    expect(await chooser(page).locator('option').allTextContents()).toEqual(['Northwind Games', 'Harbour Lights']);
    expect(await chooser(page).inputValue()).toBe('northwind');
  });

  test('switching studios loads the other and builds its sections afresh; a section it lacks gives way to Games', async () => {
    const { page, fake } = opened;
    await tab(page, 'Activity');
    await fake.clearCalls();
    await chooser(page).selectOption('harbour');
    await expect.poll(() => heading(page)).toBe('Harbour Lights');
    expect(await studioCalls(opened)).toEqual(['GET /api/studios/harbour']);
    expect([await lede(page), await tabs(page), await activeTab(page)]).toEqual(["You're a developer here.", ['Games', 'Members'], 'Games']);

    // An open game belongs to its studio's section: coming back shows the list.
    await chooser(page).selectOption('northwind');
    await expect.poll(() => heading(page)).toBe('Northwind Games');
    await page.locator('tr.row', { hasText: 'Ashfall' }).click();
    await page.getByRole('button', { name: 'All games' }).waitFor();
    await chooser(page).selectOption('harbour');
    await expect.poll(() => heading(page)).toBe('Harbour Lights');
    await chooser(page).selectOption('northwind');
    await expect.poll(() => heading(page)).toBe('Northwind Games');
    expect(await page.getByRole('button', { name: 'All games' }).count()).toBe(0);
    expect(await mainText(page)).toContain('1 game');
  });

  test('an answer for a studio that is no longer chosen is dropped, its failure too', async () => {
    const { page, fake } = opened;
    await fake.hold('GET /api/studios/harbour');
    await chooser(page).selectOption('harbour');
    await expect.poll(() => fake.pending()).toHaveLength(1);
    await chooser(page).selectOption('northwind');
    await fake.release('GET /api/studios/harbour');
    await fake.settle(0);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
    expect(await heading(page)).toBe('Northwind Games');
    expect(await lede(page)).toBe("You're an owner here.");

    await fake.hold('GET /api/studios/harbour');
    await chooser(page).selectOption('harbour');
    await expect.poll(() => fake.pending()).toHaveLength(1);
    await chooser(page).selectOption('northwind');
    await fake.settle(0, { error: 'Not a member of this studio (403 Forbidden)' });
    await fake.release('GET /api/studios/harbour');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
    expect(await toast(page)).toBe(null);
  });

  test('of two loads of the same studio, an older answer never replaces a newer one', async () => {
    const { page, fake } = opened;
    await chooser(page).selectOption('northwind');
    await fake.hold('GET /api/studios/harbour');
    await chooser(page).selectOption('harbour');
    await chooser(page).selectOption('northwind');
    await chooser(page).selectOption('harbour');
    await expect.poll(() => fake.pending()).toHaveLength(2);
    await fake.release('GET /api/studios/harbour');
    await fake.settle(1, { value: studioRecord({ slug: 'harbour', name: 'Harbour Lights', your_role: 'tester' }) });
    await expect.poll(() => lede(page)).toBe("You're a tester here.");
    await fake.settle(0, { value: studioRecord({ slug: 'harbour', name: 'Harbour Lights (old)', your_role: 'developer' }) });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));
    expect([await heading(page), await lede(page)]).toEqual(['Harbour Lights', "You're a tester here."]);
  });

  test('a profile that no longer lists the chosen studio keeps it, with nothing selected in the chooser', async () => {
    const { page, fake } = opened;
    await chooser(page).selectOption('northwind');
    await chooser(page).selectOption('harbour');
    await expect.poll(() => lede(page)).toBe("You're a developer here.");
    await fake.route('GET /api/me', ok(profile([NORTH, { slug: 'tidewater', name: 'Tidewater' }])));
    // Leaving a studio has the page load the profile again.
    await tab(page, 'Members');
    await page.getByRole('button', { name: 'Leave' }).click();
    await expect.poll(() => chooser(page).locator('option').allTextContents()).toEqual(['Northwind Games', 'Tidewater']);
    expect(await chooser(page).evaluate((select: HTMLSelectElement) => select.selectedIndex)).toBe(-1);
    expect(await heading(page)).toBe('Harbour Lights');
    await fake.route('GET /api/me', ok(profile([NORTH, HARBOUR])));
  });
});

test('a studio that was current only as the first of the profile gives way to the new first', async () => {
  const opened = await openStudio(suite, {
    me: profile([NORTH, HARBOUR]),
    routes: {
      'GET /api/studios/northwind': ok(studioRecord({ your_role: 'tester' })),
      'GET /api/studios/harbour': ok(studioRecord({ slug: 'harbour', name: 'Harbour Lights', your_role: 'admin' })),
      'POST /api/studios/northwind/members/remove': ok(null),
    },
  });
  const { page, fake } = opened;
  await expect.poll(() => heading(page)).toBe('Northwind Games');
  await fake.route('GET /api/me', ok(profile([HARBOUR])));
  await tab(page, 'Members');
  await page.getByRole('button', { name: 'Leave' }).click();
  await expect.poll(() => heading(page)).toBe('Harbour Lights');
  expect(await page.getByRole('combobox', { name: 'Studio' }).count()).toBe(0);
  expect(await studioCalls(opened)).toEqual([
    'GET /api/studios/northwind',
    `POST /api/studios/northwind/members/remove {"email":"${ME_EMAIL}"}`,
    'GET /api/studios/northwind',
    'GET /api/studios/harbour',
    // Members stays open, as an admin there.
    'GET /api/studios/harbour/invites',
  ]);
});

test('without a studio: the block "Studio", and for a platform administrator "Create a studio", which opens the form', async () => {
  const opened = await openStudio(suite, { me: profile([], true) });
  const { page } = opened;
  await expect.poll(() => mainText(page)).toBe("Studio You're not in a studio yet. Ask a studio owner or admin for an invite link. Create a studio");
  expect(await page.locator('.empty .lede').evaluate((node) => getComputedStyle(node).marginBottom)).toBe('24px');
  expect(await studioCalls(opened)).toEqual([]);
  await page.getByRole('button', { name: 'Create a studio' }).click();
  await page.getByRole('dialog', { name: 'New studio' }).waitFor();
});

describe('the new-studio form', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await openStudio(suite, {
      me: profile([NORTH], true),
      routes: { 'GET /api/studios/northwind': ok(studioRecord()), 'GET /api/studios/harbour-lights': ok(studioRecord({ slug: 'harbour-lights', name: 'Harbour Lights' })) },
    });
    await studioHeading(opened.page, 'Northwind Games');
  });

  const form = (page: Page) => page.getByRole('dialog', { name: 'New studio' });
  const field = (page: Page, name: string) => form(page).getByLabel(name, { exact: true });
  const create = (page: Page) => form(page).getByRole('button', { name: 'Create studio' });
  const values = async (page: Page) => [await field(page, 'Name').inputValue(), await field(page, 'Short name').inputValue(), await field(page, "Owner's email").inputValue()];

  test('the Name proposes the short name, also over one typed by hand', async () => {
    const { page } = opened;
    await page.getByRole('button', { name: 'New studio' }).click();
    await field(page, 'Name').fill('Northwind Games');
    expect(await field(page, 'Short name').inputValue()).toBe('northwind-games');
    await field(page, 'Short name').fill('nw');
    await field(page, 'Name').press('End');
    await field(page, 'Name').pressSequentially(' II');
    expect(await field(page, 'Short name').inputValue()).toBe('northwind-games-ii');
    expect(await field(page, 'Short name').getAttribute('spellcheck')).toBe('false');
    expect(await form(page).locator('.hint').allTextContents()).toEqual([
      "Used in commands and links. Can't be changed later.",
      'They need to have signed in to Torvane once.',
    ]);
  });

  test.each([
    ['   ', 'x', true],
    ['Harbour', '', true],
    ['Harbour', ' ', false],
    [' H ', 'h', false],
  ])('Name %j and Short name %j: disabled %s', async (name, slug, disabled) => {
    const { page } = opened;
    await field(page, 'Name').fill(name);
    await field(page, 'Short name').fill(slug);
    expect(await create(page).isDisabled()).toBe(disabled);
  });

  test('the form keeps its values when closed and opened again, by Cancel or Escape', async () => {
    const { page } = opened;
    await field(page, 'Name').fill('Harbour Lights');
    await field(page, "Owner's email").fill('grace@example.com');
    await form(page).getByRole('button', { name: 'Cancel' }).click();
    await form(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'New studio' }).click();
    expect(await values(page)).toEqual(['Harbour Lights', 'harbour-lights', 'grace@example.com']);
    await page.keyboard.press('Escape');
    await form(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'New studio' }).click();
    expect(await values(page)).toEqual(['Harbour Lights', 'harbour-lights', 'grace@example.com']);
  });

  test('an owner that is no e-mail address keeps the form from being sent', async () => {
    const { page, fake } = opened;
    await fake.clearCalls();
    await field(page, "Owner's email").fill('grace');
    await create(page).click();
    await field(page, 'Name').press('Enter');
    expect(await studioCalls(opened)).toEqual([]);
  });

  test('a refusal shows in the form, which keeps its values; the owner is sent trimmed', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios', refused('That short name is taken (409 Conflict)'));
    await field(page, 'Name').fill(' Harbour Lights ');
    await field(page, 'Short name').fill(' harbour ');
    await field(page, "Owner's email").fill('  grace@example.com ');
    await fake.clearCalls();
    await create(page).click();
    await expect.poll(() => form(page).getByRole('alert').textContent()).toBe('That short name is taken (409 Conflict)');
    expect(await studioCalls(opened)).toEqual(['POST /api/studios {"slug":" harbour ","name":" Harbour Lights ","owner":"grace@example.com"}']);
    // An e-mail field drops the blanks around its value by itself.
    expect(await values(page)).toEqual([' Harbour Lights ', ' harbour ', 'grace@example.com']);
  });

  test('created: the body has no owner when it is blank, the form closes, the studio is chosen and the profile asked again', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios', ok({ slug: 'harbour-lights' }));
    await fake.route('GET /api/me', ok(profile([NORTH, { slug: 'harbour-lights', name: 'Harbour Lights' }], true)));
    await field(page, 'Name').fill('Harbour Lights');
    await field(page, "Owner's email").fill('   ');
    await fake.clearCalls();
    await field(page, 'Name').press('Enter');
    await form(page).waitFor({ state: 'detached' });
    await expect.poll(() => heading(page)).toBe('Harbour Lights');
    expect(await studioCalls(opened)).toEqual(['POST /api/studios {"slug":"harbour-lights","name":"Harbour Lights"}', 'GET /api/studios/harbour-lights']);
    expect((await fake.calls()).filter((call) => call.args?.path === '/api/me')).toHaveLength(1);
    await expect.poll(() => page.getByRole('combobox', { name: 'Studio' }).inputValue()).toBe('harbour-lights');
  });
});

test('the studio button of the sidebar opens the view with the first studio of the profile', async () => {
  const { page } = await openStudio(suite, { routes: { 'GET /api/studios/northwind': ok(studioRecord({ your_role: 'tester' })) } });
  await expect.poll(() => mainText(page)).toBe("Northwind Games You're a tester here. Games Members 0 games No games yet. An owner or admin can create one.");
  expect(await page.locator('nav .settings.active').innerText()).toBe('Studio');
});
