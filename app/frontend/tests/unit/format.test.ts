import { describe, expect, test } from 'vitest';
import { formatBytes, formatChecked, formatRate, formatTimeLeft, platformLabel, PLATFORMS } from '../../src/lib/format';

describe('formatBytes', () => {
  test.each([
    [0, '0 bytes'],
    [999, '999 bytes'],
    [512.5, '512.5 bytes'],
    [1000, '1.0 KB'],
    [1500, '1.5 KB'],
    [1150, '1.2 KB'],
    [1050, '1.1 KB'],
    [99_950, '100.0 KB'],
    [100_000, '100 KB'],
    [100_500, '101 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1.0 MB'],
    [123_456_789, '123 MB'],
    [2.5e9, '2.5 GB'],
    [5e15, '5000 TB'],
    [1e16, '10000 TB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatRate', () => {
  test.each([
    [0, ''],
    [-5, ''],
    [null, ''],
    [999, '999 bytes/s'],
    [2048, '2.0 KB/s'],
    [1.5e6, '1.5 MB/s'],
  ])('%s bytes per second read "%s"', (rate, text) => {
    expect(formatRate(rate)).toBe(text);
  });
});

describe('formatTimeLeft', () => {
  test.each([
    [1000, 0, ''],
    [1000, -1, ''],
    [1000, null, ''],
    [0, 10, '0 s left'],
    [1, 10, '1 s left'],
    [590, 10, '59 s left'],
    [591, 10, '1 min left'],
    [5940, 10, '10 min left'],
    [35_400, 10, '59 min left'],
    [35_700, 10, '1 h 0 min left'],
    [54_000, 10, '1 h 30 min left'],
    [900_000, 10, '25 h 0 min left'],
  ])('%d bytes at %s per second: "%s"', (remaining, rate, text) => {
    expect(formatTimeLeft(remaining, rate)).toBe(text);
  });
});

describe('formatChecked', () => {
  const now = 1_700_000_000_000;
  test.each([
    [null, 'Not checked yet'],
    [now, 'Checked just now'],
    [now - 4_400, 'Checked just now'],
    [now - 4_600, 'Checked 5 s ago'],
    [now - 59_400, 'Checked 59 s ago'],
    [now - 59_600, 'Checked 1 min ago'],
    [now - 89_000, 'Checked 1 min ago'],
    [now - 90_000, 'Checked 2 min ago'],
    [now - 7_200_000, 'Checked 120 min ago'],
    [now + 30_000, 'Checked just now'],
  ])('checked at %s: "%s"', (checked, text) => {
    expect(formatChecked(checked, now)).toBe(text);
  });
});

describe('platformLabel', () => {
  test('names the six platforms in their order', () => {
    expect(PLATFORMS.map(platformLabel)).toEqual([
      'Windows (x86-64)',
      'Windows (ARM64)',
      'Linux (x86-64)',
      'Linux (ARM64)',
      'macOS (ARM64, Apple silicon)',
      'macOS (x86-64, Intel)',
    ]);
  });

  test.each([
    ['linux-riscv64', 'Linux'],
    ['freebsd-x86_64', 'freebsd (x86-64)'],
    ['windows', 'Windows'],
    ['macos', 'macOS'],
    ['macos-riscv64', 'macOS'],
    ['linux-x86_64-musl', 'Linux (x86-64)'],
    ['constructor-aarch64', 'constructor (ARM64)'],
    ['', ''],
  ])('%s reads "%s"', (platform, text) => {
    expect(platformLabel(platform)).toBe(text);
  });
});
