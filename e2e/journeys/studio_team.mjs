// The studio's people and keys: a member's role changed, another removed,
// an invite link revoked and one made; an API token made, which the server
// takes, and revoked, after which it doesn't; the activity of all that; a new
// studio; leaving the demo studio, refused while the user is its only owner;
// then, no longer in it, joining the open beta of one of its games.
import path from 'node:path';
import { signIn } from '../support/app.mjs';
import { check, journey, until } from '../support/harness.mjs';

const STUDIO = 'Lantern Works';
const row = (text) => ({ css: 'main tr', text });

await journey('studio_team', async (world) => {
  const server = await world.catalogue();
  const openerFile = path.join(world.root, 'opened.txt');
  const app = await world.start({ api: server.url, env: { TORVANE_TEST_OPENED: openerFile } });
  await signIn(app, openerFile);
  await app.click({ button: 'Studio', within: 'nav' });
  await app.see({ css: 'main h1', text: STUDIO });

  // Members: the demo's admin, developer and tester beside the owner.
  await app.click({ button: 'Members', within: 'nav[aria-label="Studio sections"]' });
  await app.see('4 members');
  await app.see({ text: 'player@example.com (you)', within: 'main' });
  await app.choose({ label: 'Role for sol@example.com' }, 'developer');
  await until("Sol's role to be stored", async () => (await app.value({ label: 'Role for sol@example.com' })) === 'developer');
  await app.click({ button: 'Remove', within: row('theo@example.com') });
  await app.see('3 members');
  await app.lose({ text: 'theo@example.com', within: 'main' });

  // Invite links: the demo's open one revoked, one for admins made.
  await app.see({ text: '0 of 5', within: row('tester') });
  await app.click({ button: 'Revoke', within: row('0 of 5') });
  await app.see('No active invite links.');
  await app.click({ button: 'Invite people' });
  const dialog = 'dialog[open]';
  await app.choose({ label: 'Role', within: dialog }, 'admin');
  await app.see({ text: 'Everything except renaming or deleting the studio.', within: dialog });
  await app.fill({ label: 'Can be used by', within: dialog }, '3');
  await app.fill({ label: 'Expires after', within: dialog }, '14');
  await app.click({ button: 'Create link', within: dialog });
  await app.see({ text: /join as an admin\.$/, within: dialog });
  const link = await app.value({ label: 'Invite link', within: dialog });
  check(link.startsWith(`${server.url}/join/lantern-works/`), `the invite link is ${link}`);
  await app.click({ button: 'Done', within: dialog });
  await app.see({ text: '0 of 3', within: row('admin') });

  // API tokens: one for Ember Trail's uploads, taken by the server until it is revoked.
  await app.click({ button: 'API tokens', within: 'nav[aria-label="Studio sections"]' });
  await app.see({ text: 'ci', within: 'main tbody' });
  await app.click({ button: 'Create token' });
  await app.fill({ label: 'Name', within: dialog }, ' nightly ');
  await app.tick({ label: 'Upload builds (they stay drafts until someone releases them)', within: dialog });
  await app.tick({ label: 'Ember Trail', within: dialog });
  await app.see({ text: 'Only the games selected.', within: dialog });
  await app.fill({ label: 'Expire after (days)', within: dialog }, '30');
  await app.click({ button: 'Create token', within: dialog });
  const token = await app.value({ label: 'API token', within: dialog });
  await app.click({ button: 'Done', within: dialog });
  const nightly = row('nightly');
  await app.see({ text: 'Upload builds and release them to branches, Upload builds (they stay drafts until someone releases them)', within: nightly });
  await app.see({ text: 'Ember Trail', within: nightly });
  const asToken = () => fetch(`${server.url}/api/games/ember-trail/versions`, { headers: { Authorization: `Bearer ${token}` } });
  check((await asToken()).status === 200, 'the server refuses the new token');
  await app.click({ button: 'Revoke', within: nightly });
  await app.lose({ text: 'nightly', within: 'main' });
  check((await asToken()).status === 401, 'the server still takes the revoked token');

  await app.click({ button: 'Activity', within: 'nav[aria-label="Studio sections"]' });
  // The activity names what was done, newest first.
  await app.see({ css: 'main tbody tr:first-child', text: 'revoked API token nightly' });
  const done = (await app.text('main tbody')).split('\n').slice(0, 6).map((line) => line.split('\t').pop().trim());
  const expected = ['revoked API token nightly', 'created API token nightly', 'created an invite link for admins',
    'revoked an invite link for testers', 'removed theo@example.com', 'changed the role of sol@example.com to developer'];
  check(JSON.stringify(done) === JSON.stringify(expected), `the activity reads ${done.join('; ')}`);

  // A new studio, owned by the user, beside the demo's.
  await app.click({ button: 'New studio' });
  await app.fill({ label: 'Name', within: dialog }, 'Night Shift');
  check((await app.value({ label: 'Short name', within: dialog })) === 'night-shift', 'the short name is not made from the name');
  await app.click({ button: 'Create studio', within: dialog });
  await app.see({ css: 'main h1', text: 'Night Shift' });
  await app.see("You're an owner here.");
  await app.choose({ label: 'Studio' }, STUDIO);
  await app.see({ css: 'main h1', text: STUDIO });

  // Leaving: refused to the only owner, done once Mara owns it too.
  await app.click({ button: 'Members', within: 'nav[aria-label="Studio sections"]' });
  await app.click({ button: 'Leave', within: row('player@example.com') });
  await app.toast(/the last owner can't leave; make someone else an owner first/);
  await app.choose({ label: 'Role for mara@example.com' }, 'owner');
  await until('Mara to own the studio', async () => (await app.value({ label: 'Role for mara@example.com' })) === 'owner');
  await app.click({ button: 'Leave', within: row('player@example.com') });
  await until('the studio to be left', async () => (await app.count({ label: 'Studio' })) === 0);

  // Outside the studio, its open beta is the player's to join.
  await app.click({ button: 'Settings' });
  await app.click({ button: 'Check now' });
  await app.click({ text: 'Ember Trail', within: 'nav' });
  await app.see({ css: 'main .join', text: 'The beta branch is open to try.' });
  await app.click({ button: 'Join beta', within: 'main' });
  await until('the beta to be joined', async () => (await app.count({ label: 'Branch' })) === 1 && (await app.value({ label: 'Branch' })) === 'beta');
  await app.see({ css: 'main .headline', text: 'Version 1.2.0-beta is available to install.' });
  check((await app.game('ember-trail')).channel === 'beta', 'the game is not on the beta');
});
