// The settings page's texts and its one comparison, apart from the markup.

import { formatBytes } from '../../lib/format';
import { wholePercent } from '../../lib/percent';
import type { LauncherUpdateStatus, LibraryView, Settings } from '../../lib/snapshot';

/**
 * The settings as the form edits them, as JSON text with the snapshot's key
 * order. Libraries and hidden games have buttons of their own, so they never
 * make the form count as edited.
 */
export function editableText(settings: Settings): string {
  return JSON.stringify({
    api_url: settings.api_url,
    libraries: [],
    check_interval_secs: settings.check_interval_secs,
    auto_download: settings.auto_download,
    launch_commands: settings.launch_commands,
    hidden: [],
  });
}

export function libraryMeta(library: LibraryView): string {
  if (!library.available) return 'Not found. Is its drive connected?';
  const games = library.games === 1 ? '1 game' : `${library.games} games`;
  return library.free_bytes !== null ? `${games} · ${formatBytes(library.free_bytes)} free` : games;
}

/** The launcher's own update, in one line; the empty text before the first check. */
export function updateLine(update: LauncherUpdateStatus): string {
  switch (update.phase) {
    case 'disabled':
      return "This build doesn't update itself.";
    case 'checking':
      return 'Checking for a newer version…';
    case 'up_to_date':
      return 'You have the newest version.';
    case 'downloading': {
      const total = update.total_bytes;
      const done = total ? `${wholePercent(update.done_bytes, total)}%` : formatBytes(update.done_bytes);
      return `Downloading version ${update.version} (${done})…`;
    }
    case 'ready':
      return `Version ${update.version} is ready. Restarting takes a few seconds; running games keep running.`;
    case 'failed':
      return update.error ?? "Couldn't check for updates.";
    default:
      return '';
  }
}
