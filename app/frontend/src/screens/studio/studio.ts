// What every studio screen shares: the records the studio API answers with,
// the roles and what each may do, and the small functions of the screens.

export const ROLES = ['owner', 'admin', 'developer', 'tester'] as const;
export type Role = (typeof ROLES)[number];

export type Permission =
  | 'game.play'
  | 'build.upload'
  | 'game.publish'
  | 'channel.protected'
  | 'game.manage'
  | 'tokens.manage'
  | 'members.manage'
  | 'studio.manage';

export const ROLE_PERMISSIONS: Readonly<Record<Role, readonly Permission[]>> = {
  owner: [
    'game.play',
    'build.upload',
    'game.publish',
    'channel.protected',
    'game.manage',
    'tokens.manage',
    'members.manage',
    'studio.manage',
  ],
  admin: ['game.play', 'build.upload', 'game.publish', 'channel.protected', 'game.manage', 'tokens.manage', 'members.manage'],
  developer: ['game.play', 'build.upload', 'game.publish'],
  tester: ['game.play'],
};

export const ROLE_DESCRIPTIONS: Readonly<Record<Role, string>> = {
  owner: 'Everything, including the studio itself',
  admin: 'Everything except renaming or deleting the studio',
  developer: 'Publishes builds to unprotected branches',
  tester: 'Plays every game and branch',
};

/** Who can play a branch, in the order the access select offers them. */
export const ACCESS_LABELS = [
  { value: 'public', label: 'Everyone' },
  { value: 'open', label: 'Anyone who joins' },
  { value: 'restricted', label: 'Only people given access' },
] as const;

// --- records of the studio API, as far as the screens read them

export interface Branch {
  name: string;
  version: string;
  access?: string;
  protected?: boolean;
}

export interface StudioGame {
  slug: string;
  name: string;
  visibility: string;
  channels?: Branch[];
}

export interface Member {
  email: string;
  name: string;
  role: string;
  joined_at: string | null;
}

export interface StudioRecord {
  slug: string;
  name?: string;
  your_role?: string | null;
  games?: StudioGame[];
  members?: Member[];
}

export interface Build {
  platform: string;
  total_size: number;
  uploaded_by?: string | null;
}

export interface VersionRecord {
  version: string;
  draft: boolean;
  created_at: string | null;
  builds: Build[];
}

// --- roles

function isRole(role: string | null | undefined): role is Role {
  return typeof role === 'string' && (ROLES as readonly string[]).includes(role);
}

export function hasPermission(role: string | null | undefined, permission: Permission): boolean {
  return isRole(role) && ROLE_PERMISSIONS[role].includes(permission);
}

/** The roles a member of `role` may give to others. */
export function assignableRoles(role: string | null | undefined): Role[] {
  if (role === 'owner') return [...ROLES];
  if (hasPermission(role, 'members.manage')) return ['admin', 'developer', 'tester'];
  return [];
}

/** "an owner", "a developer", "a visitor": the role as the role line names it. */
export function roleWithArticle(role: string | null | undefined): string {
  if (role === null || role === undefined) return 'a visitor';
  return role === 'admin' || role === 'owner' ? `an ${role}` : `a ${role}`;
}

// --- texts and lists

/** A server time as "Mar 5, 02:07 PM", in the user's locale and time zone unless given; "Never" without one. */
export function formatDate(value: string | null | undefined, locales?: Intl.LocalesArgument, timeZone?: string): string {
  if (value === null || value === undefined || value === '') return 'Never';
  const date = new Date(value);
  // A text that is no time at all is shown as it came rather than as "Invalid Date".
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString(locales, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', timeZone });
}

/** The short name proposed for a name: "Café Noir" gives "cafe-noir". */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 64);
}

/** Writes the text to the system clipboard; rejects when the clipboard refuses. */
export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

/** "stable" first, then the others by name in the user's collation. */
export function sortBranches<T extends { name: string }>(branches: readonly T[]): T[] {
  const rank = (branch: T) => (branch.name === 'stable' ? 0 : 1);
  return [...branches].sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

/** The platforms that have a build in the version. */
export function versionPlatforms(versions: readonly VersionRecord[], version: string): string[] {
  return versions.find((record) => record.version === version)?.builds.map((build) => build.platform) ?? [];
}

/** The platforms of `from` that `platforms` lacks; none without a `from`. */
export function missingPlatforms(versions: readonly VersionRecord[], from: string | null | undefined, platforms: readonly string[]): string[] {
  if (from === null || from === undefined || from === '') return [];
  return versionPlatforms(versions, from).filter((platform) => !platforms.includes(platform));
}

/** "1 game", "0 games", "3 members". */
export function countOf(count: number, noun: string): string {
  return count === 1 ? `1 ${noun}` : `${count} ${noun}s`;
}
