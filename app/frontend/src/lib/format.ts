// Texts that several screens share: sizes, rates, time left, the age of the
// last catalogue check, and the names of platforms.

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** The platforms a build can be for, in the order the upload form offers them. */
export const PLATFORMS = [
  'windows-x86_64',
  'windows-aarch64',
  'linux-x86_64',
  'linux-aarch64',
  'macos-aarch64',
  'macos-x86_64',
] as const;

/** A byte count in decimal units: "999 bytes", "1.5 KB", "123 MB", "5000 TB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1000) return `${bytes} bytes`;
  let unit = 0;
  let divisor = 1000;
  while (bytes / divisor >= 1000 && unit < SIZE_UNITS.length - 1) {
    divisor *= 1000;
    unit += 1;
  }
  const value = bytes / divisor;
  // Rounded only once the unit is chosen, so 999,999 bytes read "1000 KB".
  const text = value >= 100 ? String(Math.round(value)) : (Math.round((bytes * 10) / divisor) / 10).toFixed(1);
  return `${text} ${SIZE_UNITS[unit]}`;
}

/** Bytes per second as "1.5 MB/s"; the empty text when nothing moves. */
export function formatRate(rate: number | null): string {
  return rate !== null && rate > 0 ? `${formatBytes(rate)}/s` : '';
}

/** How long `remaining` bytes take at `rate` bytes per second; the empty text without a rate. */
export function formatTimeLeft(remaining: number, rate: number | null): string {
  if (rate === null || rate <= 0) return '';
  const seconds = Math.ceil(remaining / rate);
  if (seconds < 60) return `${seconds} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

/** The age of the last catalogue check; both times are Unix milliseconds. */
export function formatChecked(lastChecked: number | null, now: number): string {
  if (lastChecked === null) return 'Not checked yet';
  // A check stamped in the future (a clock step) reads as just now.
  const seconds = Math.max(0, Math.round((now - lastChecked) / 1000));
  if (seconds < 5) return 'Checked just now';
  if (seconds < 60) return `Checked ${seconds} s ago`;
  return `Checked ${Math.round(seconds / 60)} min ago`;
}

const SYSTEM_NAMES = new Map([
  ['windows', 'Windows'],
  ['linux', 'Linux'],
  ['macos', 'macOS'],
]);

/** The display name of a platform identifier such as "linux-x86_64". */
export function platformLabel(platform: string): string {
  const [system, architecture] = platform.split('-');
  const name = SYSTEM_NAMES.get(system) ?? system;
  if (system === 'macos' && architecture === 'aarch64') return 'macOS (ARM64, Apple silicon)';
  if (system === 'macos' && architecture === 'x86_64') return 'macOS (x86-64, Intel)';
  if (architecture === 'aarch64') return `${name} (ARM64)`;
  if (architecture === 'x86_64') return `${name} (x86-64)`;
  return name;
}
