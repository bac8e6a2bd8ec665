// The studio's members and invite links, its API tokens and its activity:
// what each role sees, the requests of every action, and the values the
// server hands out once.
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { StudioRecord } from '../../src/screens/studio/studio';
import { mainText } from './support/read';
import { member, ME_EMAIL, ok, openStudio, refused, showStudio, studioCalls, studioGame, studioRecord, tableRows, toast } from './support/studio';
import { pageSuite, type OpenedPage } from './support/suite';

const suite = pageSuite();

const GRACE = 'grace@northwind.example';
const LINUS = 'linus@northwind.example';
const MARGARET = 'margaret@qa.example';
const OTTO = 'otto@northwind.example';

const INVITES = [
  { id: 11, role: 'tester', uses: 2, max_uses: 5, expires_at: null, created_by: null },
  { id: 'b7', role: 'developer', uses: 0, max_uses: 1, expires_at: '2025-03-19T12:00:00Z', created_by: GRACE },
];
const LINK = 'https://catalogue.torvane.example/join/northwind/7Qm2vX9c';

let opened: OpenedPage;
beforeAll(async () => {
  opened = await openStudio(suite, {
    routes: {
      'GET /api/studios/northwind/invites': ok({ invites: INVITES }),
      'POST /api/studios/northwind/invites': ok({ url: LINK }),
      'GET /api/studios/northwind/tokens': ok({ tokens: [] }),
    },
  });
});

const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Studio sections' }).getByRole('button', { name }).click();
const settled = (page: Page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve)));

/** A clipboard that refuses every write, as one without the permission does. */
const refuseClipboard = (page: Page) =>
  page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });

/** The real clipboard again, with the permissions to write and to read it back. */
async function allowClipboard({ page, context }: OpenedPage): Promise<void> {
  await page.evaluate(() => delete (navigator.clipboard as { writeText?: unknown }).writeText);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.origin() });
}

function team(role: string, fields: Partial<StudioRecord> = {}): StudioRecord {
  return studioRecord({
    your_role: role,
    members: [member(OTTO, 'owner', 'Otto'), member(ME_EMAIL, role, 'Ada Lovelace'), member(GRACE, 'admin', 'Grace'), member(LINUS, 'developer', 'Linus'), member(MARGARET, 'tester', 'Margaret')],
    ...fields,
  });
}

async function showSection(record: StudioRecord, section: string): Promise<void> {
  await showStudio(opened, record);
  await tab(opened.page, section);
}

describe('members', () => {
  const ROWS_AS = (mine: string, others: [string, string][]) => [
    ...others.slice(0, 1).map(([role, end]) => [`Otto ${OTTO}`, role, 'Mar 5, 02:07 PM', end]),
    [`Ada Lovelace ${ME_EMAIL} (you)`, mine, 'Mar 5, 02:07 PM', 'Leave'],
    ...others.slice(1).map(([role, end], index) => [`${['Grace', 'Linus', 'Margaret'][index]} ${[GRACE, LINUS, MARGARET][index]}`, role, 'Mar 5, 02:07 PM', end]),
  ];

  test.each([
    ['tester', ROWS_AS('tester', [['owner', ''], ['admin', ''], ['developer', ''], ['tester', '']]), []],
    ['developer', ROWS_AS('developer', [['owner', ''], ['admin', ''], ['developer', ''], ['tester', '']]), []],
    ['admin', ROWS_AS('[admin]', [['owner', ''], ['[admin]', 'Remove'], ['[developer]', 'Remove'], ['[tester]', 'Remove']]), ['admin', 'developer', 'tester']],
    ['owner', ROWS_AS('[owner]', [['[owner]', 'Remove'], ['[admin]', 'Remove'], ['[developer]', 'Remove'], ['[tester]', 'Remove']]), ['owner', 'admin', 'developer', 'tester']],
  ])('as %s', async (role, rows, options) => {
    const { page } = opened;
    await showSection(team(role), 'Members');
    expect(await page.locator('main .bar').innerText()).toMatch(/^5 members/);
    expect(await page.locator('main table').first().locator('th').allTextContents()).toEqual(['Member', 'Role', 'Joined', '']);
    expect(await tableRows(page, 'main table:first-of-type')).toEqual(rows);
    const selects = page.locator('main table:first-of-type select');
    expect(await selects.count()).toBe(options.length === 0 ? 0 : rows.filter((row) => row[1].startsWith('[')).length);
    if (options.length > 0) {
      expect(await selects.first().locator('option').allTextContents()).toEqual(options);
      expect(await page.getByRole('combobox', { name: `Role for ${LINUS}` }).inputValue()).toBe('developer');
    }
    const manages = role === 'admin' || role === 'owner';
    expect(await page.getByRole('button', { name: 'Invite people' }).count()).toBe(manages ? 1 : 0);
    await expect.poll(() => page.getByRole('heading', { name: 'Invite links' }).count()).toBe(manages ? 1 : 0);
  });

  test('the invite links: used, expiry, creator, and none left', async () => {
    const { page, fake } = opened;
    await showSection(team('admin'), 'Members');
    await page.getByRole('heading', { name: 'Invite links' }).waitFor();
    await expect.poll(() => tableRows(page, 'main h3 + table')).toEqual([
      ['tester', '2 of 5', 'Never', 'Unknown', 'Revoke'],
      ['developer', '0 of 1', 'Mar 19, 12:00 PM', GRACE, 'Revoke'],
    ]);
    expect(await page.locator('main h3 + table th').allTextContents()).toEqual(['Role', 'Used', 'Expires', 'Created by', '']);
    await fake.route('GET /api/studios/northwind/invites', ok({ invites: [] }));
    await showSection(team('admin'), 'Members');
    await expect.poll(() => mainText(page)).toContain('Invite links No active invite links.');
    await fake.route('GET /api/studios/northwind/invites', ok({ invites: INVITES }));
  });

  test.each([
    ['a role change', () => opened.page.getByRole('combobox', { name: `Role for ${LINUS}` }).selectOption('tester'), `PATCH /api/studios/northwind/members {"email":"${LINUS}","role":"tester"}`],
    ['Remove', () => opened.page.getByRole('row', { name: new RegExp(MARGARET) }).getByRole('button', { name: 'Remove' }).click(), `POST /api/studios/northwind/members/remove {"email":"${MARGARET}"}`],
    ['Leave', () => opened.page.getByRole('button', { name: 'Leave' }).click(), `POST /api/studios/northwind/members/remove {"email":"${ME_EMAIL}"}`],
    ['Revoke', () => opened.page.locator('main h3 + table').getByRole('button', { name: 'Revoke' }).last().click(), 'DELETE /api/studios/northwind/invites/b7'],
  ])('%s is sent at once, then the studio, the profile and the invites load again', async (_case, act, call) => {
    const { page, fake } = opened;
    await showSection(team('owner'), 'Members');
    await page.locator('main h3 + table').waitFor();
    await fake.clearCalls();
    await act();
    await expect.poll(() => studioCalls(opened)).toEqual([call, 'GET /api/studios/northwind', 'GET /api/studios/northwind/invites', 'GET /api/studios/northwind/invites']);
    expect((await fake.calls()).filter((sent) => sent.args?.path === '/api/me')).toHaveLength(1);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  test('a refused role change shows its text, and the select returns to the stored role', async () => {
    const { page, fake } = opened;
    await showSection(team('owner'), 'Members');
    await fake.route('PATCH /api/studios/northwind/members', refused('An owner must stay (409 Conflict)'));
    const select = page.getByRole('combobox', { name: `Role for ${OTTO}` });
    await select.selectOption('tester');
    await expect.poll(() => toast(page)).toBe('An owner must stay (409 Conflict)');
    await expect.poll(() => select.inputValue()).toBe('owner');
    await fake.unroute('PATCH /api/studios/northwind/members');
  });

  describe('the invite form', () => {
    const form = (page: Page) => page.getByRole('dialog', { name: 'Invite people to Northwind Games' });
    const uses = (page: Page) => form(page).getByLabel('Can be used by', { exact: true });
    const days = (page: Page) => form(page).getByLabel('Expires after', { exact: true });
    const role = (page: Page) => form(page).getByRole('combobox');
    const invites = async () => (await studioCalls(opened)).filter((call) => call.startsWith('POST'));

    beforeAll(async () => {
      await showSection(team('owner'), 'Members');
    });

    test('opens with developer, 1 and 7, offering every role it may give but owner', async () => {
      const { page } = opened;
      await page.getByRole('button', { name: 'Invite people' }).click();
      expect(await role(page).locator('option').allTextContents()).toEqual(['admin', 'developer', 'tester']);
      expect([await role(page).inputValue(), await uses(page).inputValue(), await days(page).inputValue()]).toEqual(['developer', '1', '7']);
      expect(await form(page).locator('.hint').allTextContents()).toEqual(['Publishes builds to unprotected branches.', 'people', 'days']);
      await role(page).selectOption('admin');
      expect(await form(page).locator('.hint').first().textContent()).toBe('Everything except renaming or deleting the studio.');
    });

    test.each([
      ['1001', '7'],
      ['0', '7'],
      ['1', '0'],
      ['1', '366'],
      ['1.5', '7'],
    ])('uses %s and days %s keep the form from being sent', async (used, lasting) => {
      const { page, fake } = opened;
      await fake.clearCalls();
      await uses(page).fill(used);
      await days(page).fill(lasting);
      await form(page).getByRole('button', { name: 'Create link' }).click();
      await days(page).press('Enter');
      await settled(page);
      expect(await invites()).toEqual([]);
    });

    test('a refusal shows in the form; empty fields go as 0', async () => {
      const { page, fake } = opened;
      await fake.route('POST /api/studios/northwind/invites', refused('Too many open invites (429 Too Many Requests)'));
      await uses(page).fill('');
      await days(page).fill('');
      await fake.clearCalls();
      await form(page).getByRole('button', { name: 'Create link' }).click();
      await expect.poll(() => form(page).getByRole('alert').textContent()).toBe('Too many open invites (429 Too Many Requests)');
      expect(await invites()).toEqual(['POST /api/studios/northwind/invites {"role":"admin","max_uses":0,"expires_days":0}']);
      await fake.route('POST /api/studios/northwind/invites', ok({ url: LINK }));
    });

    test('the link shows once, with Copy and Done; a refused clipboard leaves "Copy link"', async () => {
      const { page, fake } = opened;
      await uses(page).fill('25');
      await days(page).fill('30');
      await fake.clearCalls();
      await uses(page).press('Enter');
      const secret = form(page).locator('input.secret');
      await secret.waitFor();
      expect(await studioCalls(opened)).toEqual(['POST /api/studios/northwind/invites {"role":"admin","max_uses":25,"expires_days":30}', 'GET /api/studios/northwind/invites']);
      expect(await secret.inputValue()).toBe(LINK);
      expect(await secret.getAttribute('readonly')).toBe('');
      expect(await form(page).locator('p.muted').textContent()).toBe("Send this link to the people you're inviting. They sign in, then join as an admin.");
      await secret.focus();
      expect(await secret.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd])).toEqual([0, LINK.length]);
      await refuseClipboard(page);
      await form(page).getByRole('button', { name: 'Copy link' }).click();
      await settled(page);
      expect(await form(page).getByRole('button', { name: 'Copy link' }).count()).toBe(1);
      await allowClipboard(opened);
    });

    test('with the clipboard allowed, Copy writes the link and reads "Copied"', async () => {
      const { page } = opened;
      await form(page).getByRole('button', { name: 'Copy link' }).click();
      await form(page).getByRole('button', { name: 'Copied' }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(LINK);
    });

    test('closed and opened again, the form is empty and the link gone', async () => {
      const { page } = opened;
      await form(page).getByRole('button', { name: 'Done' }).click();
      await form(page).waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Invite people' }).click();
      expect([await role(page).inputValue(), await uses(page).inputValue(), await days(page).inputValue()]).toEqual(['developer', '1', '7']);
      expect(await form(page).locator('input.secret').count()).toBe(0);
      await form(page).getByRole('button', { name: 'Create link' }).click();
      await form(page).locator('input.secret').waitFor();
      expect(await form(page).locator('p.muted').textContent()).toContain('then join as a developer.');
      expect(await form(page).getByRole('button', { name: 'Copy link' }).count()).toBe(1);
      await page.keyboard.press('Escape');
      await form(page).waitFor({ state: 'detached' });
    });
  });
});

describe('API tokens', () => {
  const TOKENS = [
    { id: 't1', name: 'ci', permissions: ['game.publish'], games: null, last_used_at: '2025-03-11T05:58:00Z', expires_at: null },
    { id: 7, name: 'nightly', permissions: ['build.upload', 'game.manage', 'game.delete'], games: ['tidewater', 'gone'], last_used_at: null, expires_at: '2025-06-01T00:00:00Z' },
  ];
  const GAMES = [studioGame('ashfall', 'Ashfall'), studioGame('tidewater', 'Tidewater'), studioGame('ember', 'Ember Reach')];
  const form = (page: Page) => page.getByRole('dialog', { name: 'Create an API token' });
  const name = (page: Page) => form(page).getByLabel('Name', { exact: true });
  const days = (page: Page) => form(page).getByLabel('Expire after (days)');
  const create = (page: Page) => form(page).getByRole('button', { name: 'Create token' });
  const box = (page: Page, label: string) => form(page).getByRole('checkbox', { name: label, exact: true });
  const posts = async () => (await studioCalls(opened)).filter((call) => call.startsWith('POST'));

  beforeAll(async () => {
    await opened.fake.route('GET /api/studios/northwind/tokens', ok({ tokens: TOKENS }));
    await showSection(studioRecord({ your_role: 'admin', games: GAMES }), 'API tokens');
  });

  test('each token with what it can do, for which games, when last used and when it expires', async () => {
    const { page } = opened;
    await expect.poll(() => tableRows(page, 'main')).toEqual([
      ['ci', 'Upload builds and release them to branches', 'All', 'Mar 11, 05:58 AM', 'Never', 'Revoke'],
      ['nightly', 'Upload builds (they stay drafts until someone releases them), Create games, game.delete', 'Tidewater, gone', 'Never', 'Jun 1, 12:00 AM', 'Revoke'],
    ]);
    expect(await page.locator('main th').allTextContents()).toEqual(['Token', 'Can', 'Games', 'Last used', 'Expires', '']);
    expect(await page.locator('main .bar p').textContent()).toBe('Tokens let CI publish without anyone signing in. Set one as TORVANE_TOKEN.');
  });

  test('Revoke sends the DELETE at once and loads the tokens again, also after a refusal', async () => {
    const { page, fake } = opened;
    for (const outcome of [ok(null), refused('Token not found (404 Not Found)')]) {
      await fake.route('DELETE /api/studios/northwind/tokens/7', outcome);
      await fake.clearCalls();
      await page.getByRole('row', { name: /nightly/ }).getByRole('button', { name: 'Revoke' }).click();
      await expect.poll(() => studioCalls(opened)).toEqual(['DELETE /api/studios/northwind/tokens/7', 'GET /api/studios/northwind/tokens']);
    }
    await expect.poll(() => toast(page)).toBe('Token not found (404 Not Found)');
  });

  test('the form opens with the publish permission ticked, no game and 90 days', async () => {
    const { page } = opened;
    await page.getByRole('button', { name: 'Create token' }).click();
    expect(await form(page).evaluate((dialog) => dialog.classList.contains('wide'))).toBe(true);
    const ticks = await form(page).getByRole('checkbox').evaluateAll((boxes) => boxes.map((node) => `${(node as HTMLInputElement).checked ? 'x' : ' '} ${node.parentElement!.textContent!.trim()}`));
    expect(ticks).toEqual([
      '  Upload builds (they stay drafts until someone releases them)',
      'x Upload builds and release them to branches',
      '  Publish to and move protected branches',
      '  Create games',
      '  Ashfall',
      '  Tidewater',
      '  Ember Reach',
    ]);
    expect([await name(page).inputValue(), await days(page).inputValue(), await days(page).getAttribute('placeholder')]).toEqual(['', '90', 'Never']);
    expect(await form(page).locator('.hint').allTextContents()).toEqual(["Where it's used, like ci or nightly-builds.", 'None selected: every game in the studio, including new ones.']);
  });

  test.each([
    ['   ', true, true],
    ['ci', false, true],
    ['ci', true, false],
  ])('Name %j with the publish permission %s: disabled %s', async (typed, ticked, disabled) => {
    const { page } = opened;
    await name(page).fill(typed);
    await box(page, 'Upload builds and release them to branches').setChecked(ticked);
    expect(await create(page).isDisabled()).toBe(disabled);
  });

  test.each(['0', '366', '2.5'])('%s days keep the form from being sent', async (lasting) => {
    const { page, fake } = opened;
    await days(page).fill(lasting);
    await fake.clearCalls();
    await create(page).click();
    await days(page).press('Enter');
    await settled(page);
    expect(await posts()).toEqual([]);
  });

  test('ticks go in the order ticked, the name trimmed, and an empty days field as null; a refusal stays in the form', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios/northwind/tokens', refused('A token named ci exists (409 Conflict)'));
    await name(page).fill('  ci  ');
    await box(page, 'Upload builds and release them to branches').uncheck();
    await box(page, 'Create games').check();
    await box(page, 'Upload builds (they stay drafts until someone releases them)').check();
    await box(page, 'Ember Reach').check();
    expect(await form(page).locator('.hint').last().textContent()).toBe('Only the games selected.');
    await box(page, 'Ashfall').check();
    await days(page).fill('');
    await fake.clearCalls();
    await create(page).click();
    await expect.poll(() => form(page).getByRole('alert').textContent()).toBe('A token named ci exists (409 Conflict)');
    expect(await posts()).toEqual([
      'POST /api/studios/northwind/tokens {"name":"ci","permissions":["game.manage","build.upload"],"games":["ember","ashfall"],"expires_days":null}',
    ]);
    expect(await name(page).inputValue()).toBe('  ci  ');
  });

  test('created: the token shows once with Copy and Done; opened again, the form is empty', async () => {
    const { page, fake } = opened;
    await fake.route('POST /api/studios/northwind/tokens', ok({ token: 'tvn_3kQ9xL2pWm' }));
    await box(page, 'Ember Reach').uncheck();
    await box(page, 'Ashfall').uncheck();
    await days(page).fill('30');
    await fake.clearCalls();
    await name(page).press('Enter');
    const secret = form(page).locator('input.secret');
    await secret.waitFor();
    expect(await studioCalls(opened)).toEqual([
      'POST /api/studios/northwind/tokens {"name":"ci","permissions":["game.manage","build.upload"],"games":[],"expires_days":30}',
      'GET /api/studios/northwind/tokens',
    ]);
    expect(await secret.inputValue()).toBe('tvn_3kQ9xL2pWm');
    expect(await form(page).locator('p.muted').textContent()).toBe("Copy the token now. It won't be shown again; if it's lost, revoke it and create another.");
    await refuseClipboard(page);
    await form(page).getByRole('button', { name: 'Copy token' }).click();
    await settled(page);
    expect(await form(page).getByRole('button', { name: 'Copy token' }).count()).toBe(1);
    await allowClipboard(opened);
    await form(page).getByRole('button', { name: 'Copy token' }).click();
    await form(page).getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('tvn_3kQ9xL2pWm');

    await form(page).getByRole('button', { name: 'Done' }).click();
    await form(page).waitFor({ state: 'detached' });
    expect(await mainText(page)).not.toContain('tvn_3kQ9xL2pWm');
    await page.getByRole('button', { name: 'Create token' }).click();
    expect([await name(page).inputValue(), await days(page).inputValue(), await form(page).locator('input.secret').count()]).toEqual(['', '90', 0]);
    await page.keyboard.press('Escape');
  });

  test('without tokens: "No API tokens."', async () => {
    const { page, fake } = opened;
    await fake.route('GET /api/studios/northwind/tokens', ok({ tokens: [] }));
    await showSection(studioRecord({ your_role: 'owner' }), 'API tokens');
    await expect.poll(() => mainText(page)).toContain('No API tokens.');
  });
});

describe('activity', () => {
  test('who acted and what was done, in the order of the answer, from the last 100 entries', async () => {
    const { page, fake } = opened;
    await fake.route(
      'GET /api/studios/northwind/audit?limit=100',
      ok({
        entries: [
          { created_at: '2025-03-11T06:12:00Z', user: null, token: 'nightly', action: 'build.upload', target: 'Ashfall' },
          { created_at: '2025-03-10T06:12:00Z', user: GRACE, token: 'ignored', action: 'channel.move', target: 'beta' },
          { created_at: '2025-03-09T06:12:00Z', user: null, token: null, action: 'game.archive', target: 'Tidewater' },
          { created_at: '2025-03-08T06:12:00Z', action: 'constructor', target: 'x' },
          { created_at: '2025-03-07T06:12:00Z', user: ME_EMAIL, action: 'token.revoke', target: 'token ci' },
        ],
      }),
    );
    await fake.clearCalls();
    await showSection(studioRecord({ your_role: 'admin' }), 'Activity');
    await expect.poll(() => tableRows(page, 'main')).toEqual([
      ['Mar 11, 06:12 AM', 'Token nightly', 'uploaded a build of Ashfall'],
      ['Mar 10, 06:12 AM', GRACE, 'moved branch beta'],
      ['Mar 9, 06:12 AM', 'Someone', 'game.archive Tidewater'],
      ['Mar 8, 06:12 AM', 'Someone', 'constructor x'],
      ['Mar 7, 06:12 AM', ME_EMAIL, 'revoked API token ci'],
    ]);
    expect(await page.locator('main td:nth-child(3) strong').allTextContents()).toEqual(['Ashfall', 'beta', 'Tidewater', 'x', 'token ci']);
    expect(await page.locator('main td.when').first().evaluate((node) => getComputedStyle(node).whiteSpace)).toBe('nowrap');
    expect(await studioCalls(opened)).toContain('GET /api/studios/northwind/audit?limit=100');
  });

  test('an empty log, and a failed load, show "Nothing has happened in this studio yet."', async () => {
    const { page, fake } = opened;
    await fake.route('GET /api/studios/northwind/audit?limit=100', ok({ entries: [] }));
    await showSection(studioRecord({ your_role: 'owner' }), 'Activity');
    await expect.poll(() => mainText(page)).toContain('Nothing has happened in this studio yet.');
    await fake.route('GET /api/studios/northwind/audit?limit=100', refused('Only owners and admins can do that. (403 Forbidden)'));
    await showSection(studioRecord({ your_role: 'owner' }), 'Activity');
    await expect.poll(() => toast(page)).toBe('Only owners and admins can do that. (403 Forbidden)');
    expect(await mainText(page)).toContain('Nothing has happened in this studio yet.');
  });
});

test('a studio slug from the server is encoded in every section’s paths; an unusable one is never sent', async () => {
  const { page, fake } = opened;
  const odd = (slug: string) => studioRecord({ slug, your_role: 'owner' });
  await fake.clearCalls();
  await showSection(odd('north/../x?y#z'), 'Members');
  await tab(page, 'API tokens');
  await tab(page, 'Activity');
  await expect.poll(() => studioCalls(opened)).toEqual([
    'GET /api/studios/northwind',
    'GET /api/studios/north%2F..%2Fx%3Fy%23z/invites',
    'GET /api/studios/north%2F..%2Fx%3Fy%23z/tokens',
    'GET /api/studios/north%2F..%2Fx%3Fy%23z/audit?limit=100',
  ]);
  await fake.clearCalls();
  await showSection(odd('..'), 'Members');
  await expect.poll(() => toast(page)).toBe('Not an API path.');
  await page.getByRole('button', { name: 'Leave' }).click();
  await settled(page);
  expect(await studioCalls(opened)).toEqual(['GET /api/studios/northwind', 'GET /api/studios/northwind']);
});
