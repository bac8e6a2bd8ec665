// The whole launcher driven as a user meets it: the local catalogue server
// with its demo content, the browser host (the launcher with its page served
// on loopback) and Debian's Chromium through playwright-core. Each journey
// is one program: it owns its processes and its temporary folder, writes a
// screenshot at its end and prints how long it took.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const BUILD = need('TORVANE_BUILD');
const SOURCE = need('TORVANE_SOURCE');
const SHOTS = need('TORVANE_E2E_SHOTS');
const CHROMIUM = process.env.TORVANE_CHROMIUM ?? '/usr/bin/chromium';
const { chromium } = createRequire(path.join(SOURCE, 'app/frontend/package.json'))('playwright-core');

const CATALOGUE_SERVER = path.join(BUILD, 'tools/catalogue-server/torvane-catalogue-server');
export const BROWSER_HOST = path.join(BUILD, 'app/shell/torvane-test-browser');
// Long enough for a loaded machine; journeys wait for states, never for times.
export const PATIENCE = 120_000;

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

/** A program of ours, its output kept for the failure report. */
export class Child {
  constructor(program, args, env, label) {
    this.label = label;
    this.output = '';
    this.lines = [];
    this.waiters = [];
    this.process = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    let pending = '';
    this.process.stdout.on('data', (data) => {
      this.output += data;
      pending += data;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) this.lines.push(line);
      this.wake();
    });
    this.process.stderr.on('data', (data) => (this.output += data));
    this.exited.then(() => this.wake());
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  /** The first match of `pattern` in a line of standard output. */
  async line(pattern) {
    for (;;) {
      for (const line of this.lines) {
        const match = line.match(pattern);
        if (match) return match;
      }
      if (this.process.exitCode !== null || this.process.signalCode !== null) {
        throw new Error(`${this.label} ended before printing ${pattern}:\n${this.output}`);
      }
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }

  get running() {
    return this.process.exitCode === null && this.process.signalCode === null;
  }

  async stop(signal = 'SIGTERM') {
    if (this.running) this.process.kill(signal);
    return this.exited;
  }
}

/** The journey's world: a folder of its own, its processes, one browser. */
export class World {
  constructor(name) {
    this.name = name;
    this.root = mkdtempSync(path.join(tmpdir(), `torvane-e2e-${name}-`));
    this.children = [];
  }

  folder(...parts) {
    const folder = path.join(this.root, ...parts);
    mkdirSync(folder, { recursive: true });
    return folder;
  }

  /** The catalogue server with its demo content in `data`; `port` 0 picks one. */
  async catalogue({ data = this.folder('server'), port = 0 } = {}) {
    const args = ['serve', '--data', data, '--port', String(port), '--demo', '--log'];
    const child = this.own(new Child(CATALOGUE_SERVER, args, { ...process.env }, 'catalogue server'));
    const [, url, found] = await child.line(/Catalogue server at (http:\/\/127\.0\.0\.1:(\d+))/);
    return { child, url, port: Number(found), data };
  }

  /** The launcher (`program`, by default the browser host) on the data folder under `xdg`, its page at `url`. */
  async launcher({ xdg = this.folder('xdg'), api, env = {}, program = BROWSER_HOST } = {}) {
    const environment = { ...process.env, XDG_DATA_HOME: xdg, TORVANE_LAUNCHER_UPDATE_URL: '', ...env };
    // No session bus: the token goes to its file, as on a machine without a keyring.
    delete environment.DBUS_SESSION_BUS_ADDRESS;
    if (api !== undefined) environment.TORVANE_API = api;
    else delete environment.TORVANE_API;
    const child = this.own(new Child(program, [], environment, 'launcher'));
    const [url] = await child.line(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    return { child, url, xdg, data: path.join(xdg, 'app.torvane.launcher') };
  }

  /** Publishes `folder` as `version` of `game` with the server's own publish command. */
  publish(server, { game, version, folder, name, launch = 'start.sh' }) {
    const args = ['publish', '--data', server.data, '--game', game, ...(name ? ['--name', name] : []),
      '--version', version, '--folder', folder, '--launch', launch];
    const published = spawnSync(CATALOGUE_SERVER, args, { encoding: 'utf8' });
    check(published.status === 0, `publish failed: ${published.stderr}`);
  }

  own(child) {
    this.children.push(child);
    return child;
  }

  async page(url) {
    this.browser ??= await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    this.context ??= await this.browser.newContext({ viewport: { width: 1120, height: 720 } });
    const page = await this.context.newPage();
    page.setDefaultTimeout(PATIENCE);
    page.on('pageerror', (error) => this.errors.push(`page error: ${error.message}`));
    await page.goto(url);
    this.lastPage = page;
    return page;
  }

  errors = [];

  /** A screenshot on the way, beside the journey's last one. */
  async shot(page, label) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `${this.name}_${label}.png`) });
  }

  async end() {
    await this.browser?.close();
    for (const child of this.children) await child.stop('SIGKILL');
    killGamesUnder(this.root);
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Games run in sessions of their own and outlive the launcher: whatever
// still runs in the journey's folder goes with it.
function killGamesUnder(root) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/cwd`).startsWith(`${root}/`)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone, or not ours to see
    }
  }
}

/** Runs one journey and reports it; the exit status is the test's result. */
export async function journey(name, body) {
  const world = new World(name);
  const started = Date.now();
  let failed = null;
  let page = null;
  try {
    page = await body(world);
    if (world.errors.length) throw new Error(world.errors.join('\n'));
  } catch (error) {
    failed = error;
  } finally {
    page ??= world.lastPage;
    if (page && !page.isClosed()) {
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, `${name}.png`) }).catch(() => {});
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    if (failed) {
      console.error(`journey ${name} failed after ${seconds} s: ${failed.stack ?? failed}`);
      for (const child of world.children) console.error(`--- ${child.label}:\n${child.output.slice(-4000)}`);
    } else {
      console.log(`journey ${name} passed in ${seconds} s`);
    }
    await world.end();
  }
  process.exit(failed ? 1 : 0);
}

/** Waits until `condition` (async) holds; for state outside the page. */
export async function until(what, condition, timeout = PATIENCE) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function check(condition, text) {
  if (!condition) throw new Error(text);
}

/** The launcher's snapshot, as the page gets it. */
export async function snapshot(page) {
  const answer = await page.evaluate(async () => {
    const response = await fetch('/bridge/invoke', { method: 'POST', body: JSON.stringify({ cmd: 'get_snapshot', args: {} }) });
    return response.json();
  });
  if ('error' in answer) throw new Error(answer.error);
  return answer.value;
}

export async function game(page, slug) {
  return (await snapshot(page)).games.find((entry) => entry.slug === slug);
}

/** Installs `name` into the default library as a user does, and waits until it can be played. */
export async function install(page, name) {
  await page.locator('nav').getByText(name, { exact: true }).click();
  await page.locator('main h1', { hasText: name }).waitFor();
  await page.getByRole('button', { name: /^Install/ }).click();
  const dialog = page.locator('dialog[open]');
  if (await dialog.count()) await dialog.getByRole('button', { name: 'Install' }).click();
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
}

/** The game page's "More options" menu item `item`. */
export async function gameMenu(page, name, item) {
  await page.getByRole('button', { name: `More options for ${name}` }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

// Ember Trail as the demo installs it (a 6 MiB game.bin and a data folder),
// and a 2.0.0 that keeps start.sh, shrinks game.bin to 64 KiB and drops the
// data folder: for journeys that stage an update while the game runs.
const EMBER_TRAIL_GAME_BYTES = 6 << 20;
const EMBER_TRAIL_2_GAME_BYTES = 1 << 16;

/** Checks the demo's Ember Trail installed whole under `library`, its launch file executable. */
export function checkEmberTrailInstalled(installed, library) {
  check(installed.startsWith(`${library}/`), `installed in ${installed}`);
  check(statSync(path.join(installed, 'game.bin')).size === EMBER_TRAIL_GAME_BYTES, 'the game file is incomplete');
  check((statSync(path.join(installed, 'start.sh')).mode & 0o111) !== 0, 'the launch file is not executable');
}

export function publishEmberTrail2(world, server) {
  const source = world.folder('ember-2.0');
  writeFileSync(path.join(source, 'start.sh'), '#!/bin/sh\nexec sleep 3600\n', { mode: 0o755 });
  writeFileSync(path.join(source, 'game.bin'), Buffer.alloc(EMBER_TRAIL_2_GAME_BYTES, 7));
  world.publish(server, { game: 'ember-trail', version: '2.0.0', folder: source });
}

/** Checks that 2.0.0 is not applied while the game runs. */
export function checkEmberTrail2NotApplied(installed) {
  check(statSync(path.join(installed, 'game.bin')).size === EMBER_TRAIL_GAME_BYTES,
    'the update was applied while the game ran');
}

/** Waits until 2.0.0's files are in `installed`, and the file it dropped is gone. */
export async function untilEmberTrail2Applied(installed) {
  await until('the staged update to be applied', () => {
    try {
      return statSync(path.join(installed, 'game.bin')).size === EMBER_TRAIL_2_GAME_BYTES;
    } catch {
      return false;
    }
  });
  check(!existsSync(path.join(installed, 'data/level1.dat')), 'a file the new version dropped is still there');
}
