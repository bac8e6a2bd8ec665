// How the sidebar sorts the snapshot's games into its groups, which game the
// main area shows, and each row's badge.

import { wholePercent } from '../lib/percent';
import type { GameView, Snapshot } from '../lib/snapshot';

export type GroupName = 'Installed' | 'Not installed' | 'Hidden';

export interface GameGroup {
  name: GroupName;
  /** Every game of the group, in the snapshot's order. */
  all: GameView[];
  /** The games of the group that match the search. */
  matching: GameView[];
  open: boolean;
}

/** A game being installed for the first time is listed with the installed ones. */
export function countsInstalled(game: GameView): boolean {
  return game.install_dir !== null || game.progress !== null;
}

export function searchText(query: string): string {
  return query.trim().toLowerCase();
}

// The slug is compared as it is: slugs are lower case already.
function matches(game: GameView, query: string): boolean {
  return query === '' || game.name.toLowerCase().includes(query) || game.slug.includes(query);
}

export function groupGames(snapshot: Snapshot | null, searchQuery: string, showHidden: boolean): GameGroup[] {
  const games = snapshot?.games ?? [];
  const hidden = new Set(snapshot?.settings.hidden ?? []);
  const installed: GameView[] = [];
  const notInstalled: GameView[] = [];
  const hiddenGames: GameView[] = [];
  for (const game of games) {
    if (countsInstalled(game)) installed.push(game);
    else if (hidden.has(game.slug)) hiddenGames.push(game);
    else notInstalled.push(game);
  }
  const query = searchText(searchQuery);
  const group = (name: GroupName, all: GameView[], open: boolean): GameGroup => ({
    name,
    all,
    matching: query === '' ? all : all.filter((game) => matches(game, query)),
    open,
  });
  return [
    group('Installed', installed, true),
    group('Not installed', notInstalled, true),
    group('Hidden', hiddenGames, showHidden || query !== ''),
  ];
}

/**
 * How many rows of each group the list holds when it holds at most `budget`
 * rows, taken group after group; a closed group holds none.
 */
export function rowsListed(groups: GameGroup[], budget: number): number[] {
  let left = budget;
  return groups.map((group) => {
    const rows = group.open ? Math.min(left, group.matching.length) : 0;
    left -= rows;
    return rows;
  });
}

export function isHidden(snapshot: Snapshot, game: GameView): boolean {
  return !countsInstalled(game) && snapshot.settings.hidden.includes(game.slug);
}

/** The matching games of the open groups, group after group. */
export function visibleGames(groups: GameGroup[]): GameView[] {
  return groups.flatMap((group) => (group.open ? group.matching : []));
}

/** The chosen game, else the automatic choice; the search never changes it. */
export function selectedGame(snapshot: Snapshot | null, selectedSlug: string | null, groups: GameGroup[]): GameView | null {
  if (!snapshot) return null;
  const chosen = selectedSlug === null ? undefined : snapshot.games.find((game) => game.slug === selectedSlug);
  return chosen ?? groups[0].all[0] ?? groups[1].all[0] ?? snapshot.games[0] ?? null;
}

export interface RowBadge {
  text: string;
  accent: boolean;
}

export function rowBadge(game: GameView): RowBadge {
  const job = game.progress;
  if (job) {
    if (job.phase === 'downloading' || job.phase === 'building') {
      return { text: `${wholePercent(job.done_bytes, job.total_bytes)}%`, accent: true };
    }
    return { text: 'Working', accent: true };
  }
  if (game.closing_since !== null) return { text: 'Closing', accent: false };
  if (game.running) return { text: 'Playing', accent: false };
  switch (game.status) {
    case 'update_available':
      return { text: 'Update', accent: true };
    case 'staged':
      return { text: 'Ready', accent: true };
    case 'error':
      return { text: 'Failed', accent: false };
    case 'not_installed':
      return { text: '', accent: false };
    case 'unavailable':
      return { text: 'Not available', accent: false };
    default:
      return { text: game.installed_version ?? '', accent: false };
  }
}
