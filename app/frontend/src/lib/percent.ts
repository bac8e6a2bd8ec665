// The whole percentage of a count, as every progress text on the page shows it.

/**
 * `done` out of `total` (byte counts, zero or more) in whole percent, rounded
 * down: floor(done × 100 / total), and 0 when `total` is 0. Worked out in
 * integers, since floating point lands some whole values just below
 * (0.29 × 100 is 28.999…) and counts above 2^53 / 100 make done × 100
 * inexact. Not capped at 100.
 */
export function wholePercent(done: number, total: number): number {
  if (total === 0) return 0;
  // Only whole counts have an exact answer; anything else is estimated.
  if (!Number.isInteger(done) || !Number.isInteger(total)) return Math.floor((done * 100) / total);
  return Number((BigInt(done) * 100n) / BigInt(total));
}
