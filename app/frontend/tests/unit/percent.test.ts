// Whole percentages: the one rule and the three texts that show it (the game
// page's progress line, the sidebar badge, the settings page's update line).
import { describe, expect, test } from 'vitest';
import { rowBadge } from '../../src/frame/game_list';
import { wholePercent } from '../../src/lib/percent';
import type { JobProgress, LauncherUpdateStatus } from '../../src/lib/snapshot';
import { progressLine } from '../../src/screens/game/game_texts';
import { updateLine } from '../../src/screens/settings/settings_texts';
import { game } from '../page/support/fixtures.js';

// Counts above 2^53 / 100, where done × 100 is no longer exact as a double.
const BIG = 1_000_000_001_069_065;

describe('wholePercent', () => {
  test.each([
    // (done / total) × 100 in floating point reads these one below.
    [29, 100, 29],
    [57, 100, 57],
    [58, 100, 58],
    [0, 100, 0],
    [1, 3, 33],
    [2, 3, 66],
    [99, 100, 99],
    [999_999, 1_000_000, 99],
    [100, 100, 100],
    [2 ** 60, 2 ** 60, 100],
    [0, 0, 0],
    [5, 0, 0],
    // More done than planned is shown as it is.
    [150, 100, 150],
    // done × 100 / total in floating point reads 57 here, one above.
    [570_000_000_609_367, BIG, 56],
    // ... and 56 here, one below.
    [570_000_001_354_149, 1_000_000_002_375_700, 57],
    // done / total rounds to 1 as a double.
    [2 ** 60 - 256, 2 ** 60, 99],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER + 1, 99],
  ])('%d of %d is %d%%', (done, total, percent) => {
    expect(wholePercent(done, total)).toBe(percent);
  });
});

const job = (phase: JobProgress['phase'], done: number, total: number): JobProgress => ({
  kind: 'update',
  phase,
  done_bytes: done,
  total_bytes: total,
  rate: null,
});

const update = (done: number, total: number | null): LauncherUpdateStatus => ({
  phase: 'downloading',
  version: '0.2.0',
  notes: null,
  done_bytes: done,
  total_bytes: total,
  error: null,
  checked_ms: null,
});

describe('the texts that show a percentage', () => {
  test.each([
    [29, 100],
    [57, 100],
    [58, 100],
    [100, 100],
    [570_000_000_609_367, BIG],
  ])('%d of %d', (done, total) => {
    const percent = `${wholePercent(done, total)}%`;
    expect(progressLine(job('building', done, total))).toBe(`Assembling files, ${percent}`);
    expect(progressLine(job('verifying', done, total))).toMatch(new RegExp(` of files, ${percent}$`));
    expect(rowBadge(game({ progress: job('downloading', done, total) })).text).toBe(percent);
    expect(updateLine(update(done, total))).toBe(`Downloading version 0.2.0 (${percent})…`);
  });

  test('a total of 0 shows 0% on the game page and the badge, and the bytes on the settings line', () => {
    expect(progressLine(job('building', 0, 0))).toBe('Assembling files, 0%');
    expect(rowBadge(game({ progress: job('downloading', 0, 0) })).text).toBe('0%');
    expect(updateLine(update(3_500_000, 0))).toBe('Downloading version 0.2.0 (3.5 MB)…');
    expect(updateLine(update(3_500_000, null))).toBe('Downloading version 0.2.0 (3.5 MB)…');
  });
});
