// The journeys in the real window: torvane-test-window under the test's
// display (torvane-test-display), its inspector on a port of the test's, and
// WebKitWebDriver attached to it, driven with plain WebDriver HTTP calls.
// The test owns the launcher's pid, so it can kill and start it again; each
// start gets a new driver session on the same inspector port.
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Child, PATIENCE, journey } from './harness.mjs';

const BUILD = process.env.TORVANE_BUILD;
const SHOTS = process.env.TORVANE_E2E_SHOTS;
export const WINDOW_PROGRAM = path.join(BUILD, 'app/shell/torvane-test-window');
const WEBDRIVER = process.env.TORVANE_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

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

/** The launcher's window and a driver session on it. */
export class WindowLauncher {
  /**
   * Starts the launcher (`program`, by default the test window) on `xdg` and
   * attaches a driver; `inspector` is kept across restarts.
   */
  static async start(world, { xdg = world.folder('xdg'), api, env = {}, inspector, program = WINDOW_PROGRAM } = {}) {
    const self = new WindowLauncher();
    self.world = world;
    self.xdg = xdg;
    self.data = path.join(xdg, 'app.torvane.launcher');
    self.inspector = inspector ?? (await freePort());
    const environment = {
      ...process.env,
      XDG_DATA_HOME: xdg,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${self.inspector}`,
      // No session bus: the token goes to its file, and nothing else is started.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(xdg, 'no-bus')}`,
      NO_AT_BRIDGE: '1',
      TORVANE_LAUNCHER_UPDATE_URL: '',
      ...env,
    };
    if (api !== undefined) environment.TORVANE_API = api;
    else delete environment.TORVANE_API;
    self.child = world.own(new Child(program, [], environment, 'window launcher'));
    await self.attach();
    world.lastWindow = self;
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
          await this.waitFor("document.querySelector('#app') && document.querySelector('#app').childElementCount > 0");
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
    if (response.status !== 200) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value ?? answer)}`);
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

  /** Whether some element of `selector` shows `text` (a substring). */
  static has(selector, text) {
    return `[...document.querySelectorAll(${JSON.stringify(selector)})].some(e => e.textContent.includes(${JSON.stringify(text)}))`;
  }

  waitForText(selector, text) {
    return this.waitFor(WindowLauncher.has(selector, text), `${selector} showing "${text}"`);
  }

  waitForButton(name) {
    return this.waitFor(`[...document.querySelectorAll('button')].some(b => b.textContent.trim() === ${JSON.stringify(name)} && b.getClientRects().length > 0)`, `the button ${name}`);
  }

  waitForNoText(selector, text) {
    return this.waitFor(`!${WindowLauncher.has(selector, text)}`, `${selector} no longer showing "${text}"`);
  }

  /**
   * Clicks, through the driver (a user's gesture), the innermost element of
   * `selector` whose text is `text` (exactly, or matching a RegExp source).
   * A click that restarts the program (`leaving`) may lose the page before
   * the driver answers it.
   */
  async click(selector, text, { exact = true, leaving = false } = {}) {
    const find = `const [selector, text, exact] = arguments;
      const all = [...document.querySelectorAll(selector)].filter(e => e.getClientRects().length > 0 && !e.closest(':disabled'));
      const fits = e => { const t = e.textContent.trim(); return exact ? t === text : new RegExp(text).test(t); };
      const found = all.filter(fits);
      return found.find(e => !found.some(other => other !== e && e.contains(other))) ?? null;`;
    let element = null;
    await this.waitFor('true');
    const deadline = Date.now() + PATIENCE;
    while (!(element = await this.execute(find, [selector, text, exact]))) {
      if (Date.now() > deadline) throw new Error(`nothing to click: ${selector} "${text}"`);
      await pause(100);
    }
    const clicked = this.request('POST', `/element/${element[ELEMENT]}/click`, {});
    await (leaving ? clicked.catch(() => {}) : clicked);
  }

  /** Calls a command through the page's bridge. */
  async invoke(command, args = {}) {
    const answer = await this.executeAsync(`const done = arguments[arguments.length - 1];
      window.__TORVANE_BRIDGE__.invoke(arguments[0], arguments[1]).then(value => done({ value }), error => done({ error: String(error) }));`,
    [command, args]);
    if ('error' in answer) throw new Error(answer.error);
    return answer.value;
  }

  async game(slug) {
    return (await this.invoke('get_snapshot')).games.find((entry) => entry.slug === slug);
  }

  /** The window as a user sees it, once the page has painted. */
  async shot(name) {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
    const png = await this.request('GET', '/screenshot');
    mkdirSync(SHOTS, { recursive: true });
    writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
  }

  /** Ends the launcher with `signal` and its driver with it. */
  async stop(signal = 'SIGTERM') {
    await this.child.stop(signal);
    await this.driver.stop('SIGKILL');
  }

  /** Closes the window as a user does; the launcher's exit. */
  async close() {
    await this.request('DELETE', '/window').catch(() => {});
    const exit = await this.child.exited;
    await this.driver.stop('SIGKILL');
    return exit;
  }
}

/** Runs a window journey: the screenshot at its end is the window's. */
export async function windowJourney(name, body) {
  return journey(name, async (world) => {
    try {
      await body(world);
    } finally {
      await world.lastWindow?.shot(name).catch((error) => console.error(`no screenshot: ${error}`));
    }
    return null;
  });
}

/** Installs `name` into the default library as a user does, and waits until it can be played. */
export async function installInWindow(launcher, name) {
  await launcher.click('nav *', name);
  await launcher.waitForText('main h1', name);
  await launcher.click('main button', '^Install', { exact: false });
  await launcher.waitFor(`document.querySelector('dialog[open]') || ${WindowLauncher.has('main button', 'Pause')} || ${WindowLauncher.has('main button', 'Play')} || document.querySelector('p.status')`, 'the install to begin');
  if (await launcher.execute("return Boolean(document.querySelector('dialog[open]'));")) {
    await launcher.click('dialog[open] button', 'Install');
  }
  await launcher.waitForButton('Play');
}
