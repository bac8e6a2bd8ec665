// What the game page says about a game: its headline, its progress and its
// platform choices. Pure functions of the game record, so every rule can be
// read (and tested) apart from the markup.

import { formatBytes, formatRate, formatTimeLeft, platformLabel } from '../../lib/format';
import { wholePercent } from '../../lib/percent';
import type { GameView, JobProgress } from '../../lib/snapshot';

/** A game whose close was asked for this long ago, and that still runs, may be stuck. */
export const STUCK_AFTER_MS = 5000;

export function isStuck(game: GameView, now: number): boolean {
  return game.closing_since !== null && now - game.closing_since >= STUCK_AFTER_MS;
}

/** The one line under the title; the empty text when the game is simply up to date. */
export function headline(game: GameView, signedIn: boolean, now: number): string {
  const target = game.latest_version ?? '';
  const installed = game.installed_version;
  const progress = game.progress;
  if (progress !== null) {
    if (progress.kind === 'repair') return 'Checking your files.';
    if (progress.kind === 'install') return `Installing version ${target}.`;
    return `Updating to version ${target}.`;
  }
  if (game.closing_since !== null) {
    return isStuck(game, now) ? "The game hasn't closed. It may be waiting for you, or stuck." : 'Closing the game.';
  }
  if (game.running) {
    return game.staged_version !== null
      ? `Playing now. Version ${game.staged_version} installs when you close the game.`
      : 'Playing now.';
  }
  if (game.locked) {
    // Without a known installed version there is no version to promise.
    const stays = installed !== null ? ` Version ${installed} stays playable.` : '';
    return signedIn ? `You no longer have access to updates.${stays}` : `Sign in to get updates.${stays}`;
  }
  const platform = platformLabel(game.platform);
  if (installed !== null && !game.available && game.latest_version !== null && game.latest_version !== installed) {
    return `Version ${game.latest_version} has no ${platform} build. You have ${installed}.`;
  }
  switch (game.status) {
    case 'not_installed':
      return game.latest_version !== null ? `Version ${game.latest_version} is available to install.` : 'Not installed.';
    case 'unavailable':
      return `Not available for ${platform}.`;
    case 'update_available':
      return `Version ${target} is out. You have ${installed ?? ''}.`;
    case 'staged':
      return `Version ${game.staged_version ?? ''} is ready and installs when you close the game.`;
    case 'error':
      return installed !== null ? `Version ${installed} is installed.` : 'Not installed.';
    default:
      return '';
  }
}

/**
 * The headlines a game moves through as it is played, closed and updated. The
 * page keeps room for the tallest of them, so that the buttons under the
 * headline stay where they are when it changes, wraps or goes.
 */
export function passingHeadlines(game: GameView, signedIn: boolean): string[] {
  const playing: GameView = { ...game, progress: null, closing_since: null, running: true };
  const stuck: GameView = { ...playing, closing_since: 0 };
  const kind = game.install_dir === null ? 'install' : 'update';
  const working: GameView = { ...game, progress: { kind, phase: 'preparing', done_bytes: 0, total_bytes: 0, rate: null } };
  return [headline(playing, signedIn, 0), headline(stuck, signedIn, STUCK_AFTER_MS), headline(working, signedIn, 0)];
}

const MEASURED_PHASES = new Set(['downloading', 'building', 'verifying']);

/** How far the job is, from 0 to 1, or null when that isn't known. */
export function progressFraction(progress: JobProgress): number | null {
  if (!MEASURED_PHASES.has(progress.phase) || progress.total_bytes === 0) return null;
  return Math.min(1, progress.done_bytes / progress.total_bytes);
}

export function progressLine(progress: JobProgress): string {
  const { done_bytes: done, total_bytes: total, rate } = progress;
  const percent = wholePercent(done, total);
  switch (progress.phase) {
    case 'downloading': {
      const line = `${formatBytes(done)} of ${formatBytes(total)} downloaded`;
      return rate !== null && rate > 0 ? `${line} at ${formatRate(rate)}, ${formatTimeLeft(total - done, rate)}` : line;
    }
    case 'building':
      return `Assembling files, ${percent}%`;
    case 'verifying':
      return `Checking ${formatBytes(total)} of files, ${percent}%`;
    case 'applying':
      return 'Moving files into place';
    default:
      return 'Working out what changed';
  }
}

/** The platforms the chooser offers: the builds first, then this computer's, then the current choice. */
export function platformChoices(game: GameView): string[] {
  return [...new Set([...game.platforms, game.native_platform, game.platform])];
}

export function showsPlatformChooser(game: GameView): boolean {
  return (
    game.install_dir === null &&
    game.platforms.length > 0 &&
    (game.platforms.length > 1 || game.platform !== game.native_platform || !game.available)
  );
}

/** An option of the chooser: "Windows (x86-64) — this computer, no build". */
export function platformOption(game: GameView, platform: string): string {
  const notes: string[] = [];
  if (platform === game.native_platform) notes.push('this computer');
  if (!game.platforms.includes(platform)) notes.push('no build');
  const label = platformLabel(platform);
  return notes.length > 0 ? `${label} — ${notes.join(', ')}` : label;
}

/** The warning under the chooser, or the empty text. */
export function platformHint(game: GameView): string {
  if (!game.available) {
    const version = game.latest_version ?? '';
    const labels = game.platforms.map(platformLabel).join(', ');
    return game.platforms.length === 1
      ? `Version ${version} has a build for ${labels}. You can install it instead; it may not run here.`
      : `Version ${version} has builds for ${labels}. You can install one of those instead; it may not run here.`;
  }
  if (game.platform !== game.native_platform) {
    return `This build is for ${platformLabel(game.platform)}. It may not run on this computer.`;
  }
  return '';
}
