// The Chromium runner: the browser host (the launcher with its page served on
// loopback, the bridge over HTTP) and Debian's Chromium through
// playwright-core, acting with Playwright's own actions on what the shared
// finder finds (a selector engine of its own).
import { createRequire } from 'node:module';
import path from 'node:path';
import { App, described, query } from './app.mjs';
import { FINDER } from './finder.mjs';
import { PATIENCE, check, until } from './harness.mjs';

const SOURCE = process.env.TORVANE_SOURCE;
const CHROMIUM = process.env.TORVANE_CHROMIUM ?? '/usr/bin/chromium';
const { chromium, selectors } = createRequire(path.join(SOURCE, 'app/frontend/package.json'))('playwright-core');
const ENGINE = 'torvane';
const PAGE_URL = /^http:\/\/127\.0\.0\.1:\d+\/$/;

let browser = null;
let context = null;

async function freshPage(world, url) {
  if (!browser) {
    await selectors.register(ENGINE, {
      content: `({ query(root, body) { return this.queryAll(root, body)[0] ?? null; },
        queryAll(root, body) { return (${FINDER})(root, JSON.parse(decodeURIComponent(body))); } })`,
    });
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    context = await browser.newContext({ viewport: { width: 1120, height: 720 } });
    world.onEnd(() => browser.close());
  }
  const page = await context.newPage();
  page.setDefaultTimeout(PATIENCE);
  page.on('pageerror', (error) => world.errors.push(`page error: ${error.message}`));
  await page.goto(url);
  return page;
}

export class ChromiumApp extends App {
  /** Starts the browser host (or `program`) on `xdg` and opens its page. */
  static async start(world, { xdg = world.folder('xdg'), api, env = {}, program } = {}) {
    const self = new ChromiumApp();
    const launcher = await world.launcher({ xdg, api, env, program });
    Object.assign(self, { world, xdg, data: launcher.data, child: launcher.child, url: launcher.url });
    self.page = await freshPage(world, launcher.url);
    world.lastApp = self;
    return self;
  }

  locate(target, bare = 'text', control) {
    return this.page.locator(`${ENGINE}=${encodeURIComponent(JSON.stringify(query(target, bare, control)))}`);
  }

  click(target, { leaving = false } = {}) {
    return this.locate(target).click({ noWaitAfter: leaving });
  }

  menu(target) {
    return this.locate(target).click({ button: 'right' });
  }

  fill(target, text) {
    return this.locate(target, 'label', 'text').fill(text);
  }

  // A click when the box is not as wanted, then the box as wanted, as in the
  // window: an answer that was on its way may show the server's earlier value
  // for a moment.
  async tick(target, on = true) {
    const box = this.locate(target, 'label', 'check');
    if ((await box.isChecked()) !== on) await box.click();
    await until(`${described(target)} ${on ? 'ticked' : 'unticked'}`, async () => (await box.isChecked()) === on);
  }

  // Reading the options waits for nothing, so the select is awaited first,
  // as every action waits for its target.
  async choose(target, option) {
    const select = this.locate(target, 'label', 'select');
    await select.waitFor({ state: 'visible' });
    const options = await select.locator('option').evaluateAll((all) => all.map((entry) => [entry.value, entry.textContent.trim()]));
    const value = options.find(([shown, text]) => shown === option || text === option)?.[0];
    check(value !== undefined, `no option ${option} in ${options.map(([, text]) => text).join(', ')}`);
    await select.selectOption(value);
  }

  slide(target, value) {
    return this.locate(target, 'label', 'range').fill(String(value));
  }

  see(target) {
    return this.locate(target).waitFor({ state: 'visible' });
  }

  lose(target) {
    return this.locate(target).waitFor({ state: 'detached' });
  }

  reveal(target) {
    return this.locate(target).scrollIntoViewIfNeeded();
  }

  count(target) {
    return this.locate(target).count();
  }

  value(target) {
    return this.locate(target, 'label').inputValue();
  }

  checked(target) {
    return this.locate(target, 'label', 'check').isChecked();
  }

  text(css = 'body') {
    return this.page.locator(css).innerText();
  }

  async shot(label) {
    await this.page.screenshot({ path: this.world.shotPath(label) });
  }

  async invoke(command, args = {}) {
    const answer = await this.page.evaluate(async ([cmd, values]) => {
      const response = await fetch('/bridge/invoke', { method: 'POST', body: JSON.stringify({ cmd, args: values }) });
      return response.json();
    }, [command, args]);
    if ('error' in answer) throw new Error(answer.error);
    return answer.value;
  }

  /** A user closing the page's window: the host ends on SIGTERM. */
  async quit() {
    await this.page.close();
    return this.child.stop('SIGTERM');
  }

  async kill() {
    await this.child.stop('SIGKILL');
    await this.page.close();
  }

  again(options = {}) {
    return ChromiumApp.start(this.world, { xdg: this.xdg, ...options });
  }

  /** The page of the program the launcher runs now in its place; the old address stops answering. */
  async rejoin() {
    await until('the new program to serve', () => this.child.lines.filter((line) => PAGE_URL.test(line)).length >= 2);
    const address = this.child.lines.filter((line) => PAGE_URL.test(line))[1];
    if (address !== this.url) {
      const refused = await fetch(this.url).then(() => false, () => true);
      check(refused, 'the old listening socket outlived the execv');
    }
    await this.page.close();
    this.url = address;
    this.page = await freshPage(this.world, address);
    return this;
  }

  /** The last screenshot, at the journey's end. */
  async last() {
    if (!this.page.isClosed()) await this.page.screenshot({ path: this.world.shotPath() });
  }
}
