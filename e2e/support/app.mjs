// The launcher as a journey meets it, whichever runner drives it: a small set
// of user actions on the page, the launcher's snapshot, and starting,
// quitting and killing the launcher. Two classes implement it: ChromiumApp
// (chromium.mjs: the browser host and Debian's Chromium through
// playwright-core) and WindowApp (window.mjs: the real window through
// WebKitWebDriver). Both find what they act on with the same finder
// (finder.mjs), so one journey text means the same in both.
//
// A target names what the user looks for:
//   'Ember Trail' or /^Install/            a text (for fill, tick, choose, slide and
//                                           value: a label)
//   { text: 'Ember Trail', within: 'nav' }  the innermost element with that text
//   { button: 'Save settings' }             a button by its accessible name
//   { menuitem: 'Sign out' }                a menu item
//   { label: 'Version' }                    a form control by its label
//   { css: 'p.status', text: / left/ }      elements of a selector holding a text
// `within` keeps the search to a CSS selector's elements or a target's:
//   { button: 'Remove', within: { css: 'tr', text: 'theo@example.com' } }
// Names are exact unless `exact: false`; RegExps match anywhere. A target that
// fits more than one element is an error, as in Playwright's strict mode.
//
// Actions (each waits, up to PATIENCE, for its target to show):
//   click(target, { leaving })  a real click; `leaving`: the click may end the page
//   menu(target)                a right click
//   fill(target, text)          types the text in place of the field's
//   tick(target, on = true)     ticks or unticks a check box, picks a radio button
//   choose(target, option)      picks an option of a select by its value or text
//   slide(target, value)        sets a range slider
//   see(target), lose(target)   waits until it shows, until nothing fits
//   reveal(target)              scrolls it into view
//   count(target), value(target), checked(target), text(css)   reads at once
//   shot(label)                 a screenshot beside the journey's last one
//   invoke(command, args), snapshot(), game(slug)   the bridge, as the page calls it
//   quit()                      closes the launcher as a user does; its exit
//   kill()                      SIGKILL
//   again(options)              the launcher started anew on the same data folder
//   rejoin()                    the page again after the launcher ran a new program
import { existsSync, readFileSync } from 'node:fs';
import { check, until } from './harness.mjs';

// `css` first: its text is a filter, not a kind.
const KINDS = ['css', 'text', 'button', 'menuitem', 'label'];

/** The finder's query for `target`; a bare text or RegExp is of kind `bare`. */
export function query(target, bare, control) {
  const given = typeof target === 'string' || target instanceof RegExp ? { [bare]: target } : target;
  const kind = KINDS.find((name) => name in given);
  if (!kind) throw new Error(`not a target: ${JSON.stringify(given)}`);
  const name = kind === 'css' ? given.text : given[kind];
  const within = given.within === undefined || typeof given.within === 'string' ? given.within ?? null : query(given.within, 'text');
  const made = { kind, exact: given.exact ?? kind !== 'css', within };
  if (kind === 'css') made.css = given.css;
  if (kind === 'label') made.control = control ?? null;
  if (name instanceof RegExp) Object.assign(made, { re: name.source, flags: name.flags });
  else if (name !== undefined) made.name = name;
  return made;
}

/** What a target is called in a failure. */
export function described(target) {
  if (typeof target === 'string' || target instanceof RegExp) return String(target);
  return Object.entries(target).map(([key, value]) => `${key} ${typeof value === 'object' && !(value instanceof RegExp) ? `(${described(value)})` : value}`).join(', ');
}

/** What both runners share; each runner's class adds the actions. */
export class App {
  /** The launcher's snapshot, as the page gets it. */
  snapshot() {
    return this.invoke('get_snapshot');
  }

  async game(slug) {
    return (await this.snapshot()).games.find((entry) => entry.slug === slug);
  }

  /** Waits until the alert toast shows `text`. */
  async toast(text) {
    await this.see({ css: '.toast[role=alert]', text });
  }
}

/** Installs `name` into the default library as a user does, and waits until it can be played. */
export async function install(app, name) {
  await app.click({ text: name, within: 'nav' });
  await app.see({ css: 'main h1', text: name });
  await app.click({ button: /^Install/, within: 'main' });
  await until('the install to begin', async () =>
    (await app.count({ css: 'dialog[open]' })) > 0 || (await app.count({ css: 'main [role=progressbar], main p.status' })) > 0 ||
    (await app.count({ button: 'Play', within: 'main' })) > 0);
  if (await app.count({ css: 'dialog[open]' })) await app.click({ button: 'Install', within: 'dialog[open]' });
  await app.see({ button: 'Play', within: 'main' });
}

/** The game page's "More options" menu item `item`. */
export async function gameMenu(app, name, item) {
  await app.click({ button: `More options for ${name}` });
  await app.click({ menuitem: item });
}

/** The lines the opener stand-in has been given so far. */
export function openedLines(file) {
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

/** The line the opener stand-in is given after its first `seen` ones, once it is. */
export async function opened(file, seen = 0) {
  await until('the opener to be given an address', () => openedLines(file).length > seen);
  return openedLines(file)[seen];
}

/** Signs in through the device flow; the demo server approves once its page is fetched. */
export async function signIn(app, openerFile, email = 'player@example.com') {
  const address = await opened(openerFile, await startSignIn(app, openerFile));
  await approve(address);
  await app.see({ text: email, within: 'nav' });
  return address;
}

/** Clicks "Sign in"; the number of addresses opened before it. */
export async function startSignIn(app, openerFile) {
  const seen = openedLines(openerFile).length;
  await app.click({ text: 'Sign in', within: 'nav' });
  return seen;
}

/** What the user's browser does with the sign-in page: this server approves at once. */
export async function approve(address) {
  const page = await (await fetch(address)).text();
  check(page.includes('Return to the launcher.'), `the server's page said ${page}`);
}
