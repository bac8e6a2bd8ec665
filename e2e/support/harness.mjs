// The whole launcher driven as a user meets it: the local catalogue server
// with its demo content and the launcher, driven by one of two runners, the
// same journey text in both (app.mjs): `chromium` (the browser host and
// Debian's Chromium, chromium.mjs) or `window` (the real window through
// WebKitWebDriver, window.mjs), named by the journey's first argument. Each
// journey is one program: it owns its processes and its temporary folder,
// writes a screenshot at its end and prints how long it took.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const BUILD = need('TORVANE_BUILD');
const SHOTS = need('TORVANE_E2E_SHOTS');

const CATALOGUE_SERVER = path.join(BUILD, 'tools/catalogue-server/torvane-catalogue-server');
const BROWSER_HOST = path.join(BUILD, 'app/shell/torvane-test-browser');
const RUNNERS = ['chromium', 'window'];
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

/** The journey's world: a folder of its own, its processes, the runner that drives the launcher. */
export class World {
  constructor(name, runner) {
    this.name = name;
    this.runner = runner;
    this.root = mkdtempSync(path.join(tmpdir(), `torvane-e2e-${name}-`));
    this.children = [];
    this.errors = [];
    this.endings = [];
    this.lastApp = null;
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

  /**
   * The launcher on the data folder under `xdg` (a folder of the journey's by
   * default), against `api`, with `env` added, driven by the journey's runner;
   * `program` in place of the runner's own launcher.
   */
  async start(options = {}) {
    if (this.runner === 'window') return (await import('./window.mjs')).WindowApp.start(this, options);
    return (await import('./chromium.mjs')).ChromiumApp.start(this, options);
  }

  /** The browser host (or `program`) on the data folder under `xdg`, its page at `url`. */
  async launcher({ xdg = this.folder('xdg'), api, env = {}, program = BROWSER_HOST } = {}) {
    const environment = { ...process.env, XDG_DATA_HOME: xdg, TORVANE_LAUNCHER_UPDATE_URL: '', ...env };
    // No session bus: the token goes to its file, as on a machine without a keyring.
    delete environment.DBUS_SESSION_BUS_ADDRESS;
    if (api !== undefined) environment.TORVANE_API = api;
    else delete environment.TORVANE_API;
    const child = this.own(new Child(program ?? BROWSER_HOST, [], environment, 'launcher'));
    const [url] = await child.line(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    return { child, url, xdg, data: path.join(xdg, 'app.torvane.launcher') };
  }

  /** Publishes `folder` as `version` of `game` with the server's own publish command. */
  publish(server, { game, version, folder, name, launch = 'start.sh', platforms = [] }) {
    const args = ['publish', '--data', server.data, '--game', game, ...(name ? ['--name', name] : []),
      '--version', version, '--folder', folder, '--launch', launch, ...platforms.flatMap((platform) => ['--platform', platform])];
    const published = spawnSync(CATALOGUE_SERVER, args, { encoding: 'utf8' });
    check(published.status === 0, `publish failed: ${published.stderr}`);
  }

  own(child) {
    this.children.push(child);
    return child;
  }

  /** Where the screenshot `label` of this journey goes; without a label, its last. */
  shotPath(label) {
    mkdirSync(SHOTS, { recursive: true });
    const prefix = this.runner === 'window' ? 'window_' : '';
    return path.join(SHOTS, `${prefix}${this.name}${label ? `_${label}` : ''}.png`);
  }

  onEnd(ending) {
    this.endings.push(ending);
  }

  async end() {
    for (const ending of this.endings) await ending().catch(() => {});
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

/**
 * Runs one journey with the runner its first argument names (`chromium`
 * when none) and reports it; the exit status is the test's result.
 */
export async function journey(name, body) {
  const runner = process.argv[2] ?? 'chromium';
  if (!RUNNERS.includes(runner)) throw new Error(`no runner ${runner}: ${RUNNERS.join(' or ')}`);
  const world = new World(name, runner);
  const label = runner === 'window' ? `window_${name}` : name;
  const started = Date.now();
  let failed = null;
  try {
    await body(world);
  } catch (error) {
    failed = error;
  } finally {
    await world.lastApp?.last().catch((error) => console.error(`no screenshot: ${error}`));
    if (!failed && world.errors.length) failed = new Error(world.errors.join('\n'));
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    if (failed) {
      console.error(`journey ${label} failed after ${seconds} s: ${failed.stack ?? failed}`);
      for (const child of world.children) console.error(`--- ${child.label}:\n${child.output.slice(-4000)}`);
    } else {
      console.log(`journey ${label} passed in ${seconds} s`);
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
