// The window runner: torvane-test-window (the shipped page and bridge, with
// the test stand-ins for dialogs and the opener) under the test's display
// (torvane-test-display), its inspector on a port of the test's, and
// WebKitWebDriver attached to it, driven with plain WebDriver HTTP calls.
// The test owns the launcher's pid, so it can kill and start it again; each
// start gets a new driver session on the same inspector port. What it acts
// on comes from the shared finder; the acts are WebDriver's own input
// (element click, send keys, pointer actions).
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { App, described, query } from './app.mjs';
import { FINDER } from './finder.mjs';
import { Child, PATIENCE, check } from './harness.mjs';

const BUILD = process.env.TORVANE_BUILD;
export const WINDOW_PROGRAM = path.join(BUILD, 'app/shell/torvane-test-window');
const WEBDRIVER = process.env.TORVANE_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// WebDriver's keys: Control (held until the call's end), Backspace.
const CONTROL = '\uE009';
const BACKSPACE = '\uE003';
// Errors WebDriver answers when the page changed under an action: worth another try.
const PASSING = /stale element|element click intercepted|element not interactable|no such element|not attached/i;
// To look at the journeys another way by hand: TORVANE_E2E_WINDOW_SIZE (as
// "820x560") resizes the window after each start, and TORVANE_E2E_SCHEME=dark
// gives the launcher GTK settings that prefer the dark scheme.
const LOOK_SIZE = /^(\d+)x(\d+)$/.exec(process.env.TORVANE_E2E_WINDOW_SIZE ?? '');
const LOOK_DARK = process.env.TORVANE_E2E_SCHEME === 'dark';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class DriverError extends Error {}

function darkSettings(world) {
  const config = world.folder('config');
  mkdirSync(path.join(config, 'gtk-3.0'), { recursive: true });
  writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  return config;
}

// Page errors, kept where the journey can read them once the page is ready.
const WATCH_ERRORS = `if (!window.__journeyErrors) {
  window.__journeyErrors = [];
  addEventListener('error', (event) => window.__journeyErrors.push('page error: ' + event.message));
  addEventListener('unhandledrejection', (event) => window.__journeyErrors.push('unhandled rejection: ' + String(event.reason)));
}`;

export class WindowApp extends App {
  /**
   * Starts the launcher (`program`, by default the test window) on `xdg` and
   * attaches a driver; `inspector` is kept across restarts.
   */
  static async start(world, { xdg = world.folder('xdg'), api, env = {}, inspector, program = WINDOW_PROGRAM } = {}) {
    const self = new WindowApp();
    Object.assign(self, { world, xdg, data: path.join(xdg, 'app.torvane.launcher') });
    self.inspector = inspector ?? (await freePort());
    const environment = {
      ...process.env,
      XDG_DATA_HOME: xdg,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${self.inspector}`,
      // No session bus: the token goes to its file, and nothing else is started.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(xdg, 'no-bus')}`,
      NO_AT_BRIDGE: '1',
      TORVANE_LAUNCHER_UPDATE_URL: '',
      ...(LOOK_DARK ? { XDG_CONFIG_HOME: darkSettings(world) } : {}),
      ...env,
    };
    if (api !== undefined) environment.TORVANE_API = api;
    else delete environment.TORVANE_API;
    self.child = world.own(new Child(program ?? WINDOW_PROGRAM, [], environment, 'window launcher'));
    await self.attach();
    world.lastApp = self;
    return self;
  }

  /** A driver of its own and a new session on the window (after a start or a restart). */
  async attach() {
    this.driverPort = await freePort();
    this.driver = this.world.own(new Child(WEBDRIVER,
      [`--port=${this.driverPort}`, `--target=127.0.0.1:${this.inspector}`, '--replace-on-new-session'],
      { ...process.env }, 'WebKitWebDriver'));
    const deadline = Date.now() + PATIENCE;
    let last = 'no answer';
    while (Date.now() < deadline) {
      if (!this.child.running) throw new Error(`the launcher ended:\n${this.child.output}`);
      try {
        const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: {} } }, false);
        if (value.sessionId) {
          this.session = value.sessionId;
          await this.waitFor("document.querySelector('#app') && document.querySelector('#app').childElementCount > 0", 'the page');
          await this.execute(WATCH_ERRORS);
          if (LOOK_SIZE) await this.request('POST', '/window/rect', { width: Number(LOOK_SIZE[1]), height: Number(LOOK_SIZE[2]) });
          return;
        }
      } catch (error) {
        last = String(error);
      }
      await pause(200);
    }
    throw new Error(`no WebDriver session: ${last}`);
  }

  async request(method, route, body, inSession = true) {
    const url = `http://127.0.0.1:${this.driverPort}${inSession ? `/session/${this.session}` : ''}${route}`;
    const response = await fetch(url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (response.status !== 200) throw new DriverError(`${method} ${route}: ${JSON.stringify(answer.value ?? answer)}`);
    return answer.value;
  }

  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  /** `arguments[arguments.length - 1]` of `script` is its callback. */
  executeAsync(script, args = []) {
    return this.request('POST', '/execute/async', { script, args });
  }

  /** Waits until the page's expression `condition` holds. */
  async waitFor(condition, what = condition, timeout = PATIENCE) {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        if (await this.execute(`return Boolean(${condition});`)) return;
      } catch {
        // the page is between loads
      }
      if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
      await pause(100);
    }
  }

  /** The shown elements that fit the finder's query `found`, at once. */
  async all(found) {
    return this.execute(`return (${FINDER})(document, arguments[0]);`, [found]);
  }

  /**
   * Does `act(element)` on the one element `target` names, once it shows
   * (and is enabled, when `enabled`); tries again while the page changes
   * under it, as Playwright's actions do.
   */
  async act(target, bare, control, act, { enabled = true } = {}) {
    const found = query(target, bare, control);
    const deadline = Date.now() + PATIENCE;
    let last = 'nothing fits';
    for (;;) {
      try {
        const elements = await this.all(found);
        if (elements.length > 1) throw new Error(`${elements.length} elements fit ${described(target)}`);
        if (elements.length === 1) {
          const element = elements[0];
          const usable = !enabled || (await this.execute('return !arguments[0].matches(":disabled");', [element]));
          if (usable) return await act(element, element[ELEMENT]);
          last = 'it is disabled';
        }
      } catch (error) {
        if (!(error instanceof DriverError) || !PASSING.test(error.message)) throw error;
        last = error.message;
      }
      if (Date.now() > deadline) throw new Error(`gave up on ${described(target)}: ${last}`);
      await pause(100);
    }
  }

  async click(target, { leaving = false } = {}) {
    await this.act(target, 'text', undefined, async (element, id) => {
      const clicked = this.request('POST', `/element/${id}/click`, {});
      await (leaving ? clicked.catch(() => {}) : clicked);
    });
  }

  /** A right click where the pointer is on the element's centre. */
  async menu(target) {
    await this.act(target, 'text', undefined, async (element) => {
      const actions = [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: element, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }],
      }];
      await this.request('POST', '/actions', { actions });
      await this.request('DELETE', '/actions');
    });
  }

  /** Selects what the field holds and types the text over it, as a user does. */
  async fill(target, text) {
    await this.act(target, 'label', 'text', async (element, id) => {
      await this.request('POST', `/element/${id}/value`, { text: `${CONTROL}a` });
      await this.request('POST', `/element/${id}/value`, { text: `${BACKSPACE}${text}` });
      const now = await this.execute('return arguments[0].value;', [element]);
      check(now === text, `${described(target)} holds ${JSON.stringify(now)} after typing ${JSON.stringify(text)}`);
    });
  }

  async tick(target, on = true) {
    await this.act(target, 'label', 'check', async (element, id) => {
      if ((await this.execute('return arguments[0].checked;', [element])) !== on) {
        await this.request('POST', `/element/${id}/click`, {});
      }
    });
    const found = query(target, 'label', 'check');
    await this.waitFor(`(${FINDER})(document, ${JSON.stringify(found)}).some((box) => box.checked === ${on})`,
      `${described(target)} ${on ? 'ticked' : 'unticked'}`);
  }

  /** Clicks the option, which WebDriver's element click selects as a user's choice does. */
  async choose(target, option) {
    await this.act(target, 'label', 'select', async (element) => {
      const choice = await this.execute(`return [...arguments[0].options].find((entry) =>
        entry.value === arguments[1] || entry.textContent.trim() === arguments[1]) ?? null;`, [element, option]);
      check(choice !== null, `no option ${option} in ${described(target)}`);
      // A user leaves an option that is chosen already as it is.
      if (await this.execute('return arguments[0].selected;', [choice])) return;
      // A click scrolls its element into view first; for an option WebKit's
      // driver scrolls nothing, so the select is brought into view as that
      // click would (a dialog taller than the window scrolls inside).
      await this.execute("arguments[0].scrollIntoView({ block: 'nearest' });", [element]);
      await this.request('POST', `/element/${choice[ELEMENT]}/click`, {});
    });
  }

  /**
   * WebDriver has no gesture that moves a range slider to a value, so this
   * does what Playwright's fill does with one: the value, then the input and
   * change events a drag ends with.
   */
  async slide(target, value) {
    await this.act(target, 'label', 'range', (element) => this.execute(`const slider = arguments[0];
      slider.focus();
      slider.value = arguments[1];
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      slider.dispatchEvent(new Event('change', { bubbles: true }));`, [element, String(value)]));
  }

  async see(target) {
    await this.act(target, 'text', undefined, () => {}, { enabled: false });
  }

  async lose(target) {
    const found = query(target, 'text');
    await this.waitFor(`(${FINDER})(document, ${JSON.stringify(found)}).length === 0`, `${described(target)} to go`);
  }

  /** Scrolls it into view, as a user scrolls to what is below the fold. */
  async reveal(target) {
    await this.act(target, 'text', undefined, (element) => this.execute("arguments[0].scrollIntoView({ block: 'center' });", [element]),
      { enabled: false });
  }

  count(target) {
    // The number alone: elements handed back could be gone by the time they are.
    return this.execute(`return (${FINDER})(document, arguments[0]).length;`, [query(target, 'text')]);
  }

  value(target) {
    return this.act(target, 'label', undefined, (element) => this.execute('return arguments[0].value;', [element]), { enabled: false });
  }

  checked(target) {
    return this.act(target, 'label', 'check', (element) => this.execute('return arguments[0].checked;', [element]), { enabled: false });
  }

  text(css = 'body') {
    return this.execute('return document.querySelector(arguments[0]).innerText;', [css]);
  }

  /** The window as a user sees it, once the page has painted. */
  async shot(label) {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
    const png = await this.request('GET', '/screenshot');
    writeFileSync(this.world.shotPath(label), Buffer.from(png, 'base64'));
  }

  /** Calls a command through the page's bridge. */
  async invoke(command, args = {}) {
    const answer = await this.executeAsync(`const done = arguments[arguments.length - 1];
      window.__TORVANE_BRIDGE__.invoke(arguments[0], arguments[1]).then(value => done({ value }), error => done({ error: String(error) }));`,
    [command, args]);
    if ('error' in answer) throw new Error(answer.error);
    return answer.value;
  }

  /** Page errors since the page loaded. */
  async pageErrors() {
    return (await this.execute('return window.__journeyErrors ?? [];').catch(() => [])) ?? [];
  }

  /** Closes the window as a user does; the launcher's exit. */
  async quit() {
    this.world.errors.push(...(await this.pageErrors()));
    await this.request('DELETE', '/window').catch(() => {});
    const exit = await this.child.exited;
    await this.driver.stop('SIGKILL');
    return exit;
  }

  async kill() {
    this.world.errors.push(...(await this.pageErrors()));
    await this.child.stop('SIGKILL');
    await this.driver.stop('SIGKILL');
  }

  again(options = {}) {
    return WindowApp.start(this.world, { xdg: this.xdg, inspector: this.inspector, ...options });
  }

  /** A new driver session on the window of the program the launcher runs now in its place. */
  async rejoin() {
    await this.driver.stop('SIGKILL');
    await this.attach();
    return this;
  }

  /** The last screenshot, at the journey's end, and the page's errors. */
  async last() {
    this.world.errors.push(...(await this.pageErrors()));
    await this.shot();
  }
}
