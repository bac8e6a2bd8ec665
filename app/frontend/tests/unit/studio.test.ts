// The studio screens' shared functions: roles, short names, times, branch
// order, platforms of versions, request paths, the publish box's texts and
// what the upload dialog works out from its choices.
import { describe, expect, test } from 'vitest';
import type { PublishProgress } from '../../src/lib/snapshot';
import { apiPath, encodeSegment, NOT_AN_API_PATH } from '../../src/screens/studio/paths';
import { publishFraction, publishStatus, publishTitle } from '../../src/screens/studio/publish';
import {
  assignableRoles,
  formatDate,
  hasPermission,
  missingPlatforms,
  ROLE_PERMISSIONS,
  roleWithArticle,
  slugify,
  sortBranches,
  versionPlatforms,
  type Permission,
  type VersionRecord,
} from '../../src/screens/studio/studio';
import { NEW_BRANCH, planUpload, releaseAnywayText, releaseOptions, submitDisabled, submitLabel, versionHint, type UploadChoices } from '../../src/screens/studio/upload';

describe('slugify', () => {
  test.each([
    ['Northwind Games', 'northwind-games'],
    ['  --Hello, World!--  ', 'hello-world'],
    ['Café Noir', 'cafe-noir'],
    ['Crème', 'cre-me'],
    ['Straße', 'stra-e'],
    ['Ｆｕｌｌ', 'full'],
    ['!!!', ''],
    ['', ''],
    ['Ashfall Remastered', 'ashfall-remastered'],
    ['ver 2.0', 'ver-2-0'],
    [`${'a'.repeat(63)} b`, `${'a'.repeat(63)}-`],
    ['a'.repeat(70), 'a'.repeat(64)],
    ['a/../b?c#d', 'a-b-c-d'],
  ])('%j gives %j', (name, slug) => {
    expect(slugify(name)).toBe(slug);
  });
});

describe('formatDate', () => {
  test.each([
    [null, 'Never'],
    [undefined, 'Never'],
    ['', 'Never'],
    ['2025-03-05T14:07:00Z', 'Mar 5, 02:07 PM'],
    ['2025-12-31T00:00:59Z', 'Dec 31, 12:00 AM'],
    ['2025-03-05T14:07:00+02:00', 'Mar 5, 12:07 PM'],
    ['not a time', 'not a time'],
  ])('%j reads %j', (value, text) => {
    expect(formatDate(value, 'en-US', 'UTC')).toBe(text);
  });
});

describe('roles', () => {
  const ALL: Permission[] = ['game.play', 'build.upload', 'game.publish', 'channel.protected', 'game.manage', 'tokens.manage', 'members.manage', 'studio.manage'];

  test('each role holds its permissions and no other', () => {
    const held = (role: string) => ALL.filter((permission) => hasPermission(role, permission));
    expect(held('owner')).toEqual(ALL);
    expect(held('admin')).toEqual(ALL.slice(0, 7));
    expect(held('developer')).toEqual(['game.play', 'build.upload', 'game.publish']);
    expect(held('tester')).toEqual(['game.play']);
    expect(Object.keys(ROLE_PERMISSIONS)).toEqual(['owner', 'admin', 'developer', 'tester']);
  });

  test.each([null, undefined, '', 'Owner', 'visitor', 'constructor', '__proto__', 'toString'])('%j holds no permission', (role) => {
    expect(ALL.filter((permission) => hasPermission(role, permission))).toEqual([]);
    expect(assignableRoles(role)).toEqual([]);
  });

  test.each([
    ['owner', ['owner', 'admin', 'developer', 'tester']],
    ['admin', ['admin', 'developer', 'tester']],
    ['developer', []],
    ['tester', []],
  ])('a member of %s may give %j', (role, roles) => {
    expect(assignableRoles(role)).toEqual(roles);
  });

  test.each([
    ['owner', 'an owner'],
    ['admin', 'an admin'],
    ['developer', 'a developer'],
    ['tester', 'a tester'],
    ['guest', 'a guest'],
    [null, 'a visitor'],
  ])('the role line names %j as %j', (role, text) => {
    expect(roleWithArticle(role)).toBe(text);
  });
});

describe('branches and platforms', () => {
  const versions: VersionRecord[] = [
    { version: '2.0', draft: true, created_at: null, builds: [{ platform: 'windows-x86_64', total_size: 1 }] },
    { version: '1.0', draft: false, created_at: null, builds: [{ platform: 'linux-x86_64', total_size: 1 }, { platform: 'windows-x86_64', total_size: 1 }] },
    { version: '1.0', draft: false, created_at: null, builds: [{ platform: 'macos-aarch64', total_size: 1 }] },
  ];

  test('sortBranches puts stable first, then the others by name, and leaves its argument alone', () => {
    const branches = [{ name: 'beta' }, { name: 'stable' }, { name: 'alpha' }, { name: 'Zed' }, { name: 'edge' }];
    expect(sortBranches(branches).map((branch) => branch.name)).toEqual(['stable', 'alpha', 'beta', 'edge', 'Zed']);
    expect(branches.map((branch) => branch.name)).toEqual(['beta', 'stable', 'alpha', 'Zed', 'edge']);
  });

  test.each([
    ['1.0', ['linux-x86_64', 'windows-x86_64']],
    ['2.0', ['windows-x86_64']],
    ['1.0 ', []],
    ['3.0', []],
  ])('versionPlatforms of %j: %j (the first record of the version)', (version, platforms) => {
    expect(versionPlatforms(versions, version)).toEqual(platforms);
  });

  test.each([
    [null, ['windows-x86_64'], []],
    ['', [], []],
    ['9.9', [], []],
    ['1.0', ['windows-x86_64'], ['linux-x86_64']],
    ['1.0', ['windows-x86_64', 'linux-x86_64'], []],
    ['1.0', [], ['linux-x86_64', 'windows-x86_64']],
  ])('missingPlatforms from %j against %j: %j', (from, platforms, missing) => {
    expect(missingPlatforms(versions, from, platforms)).toEqual(missing);
  });
});

describe('request paths', () => {
  test.each([
    ['northwind', 'northwind'],
    ['a/b', 'a%2Fb'],
    ['a?b=1', 'a%3Fb%3D1'],
    ['a#b', 'a%23b'],
    ['a..b', 'a..b'],
    ['...', '...'],
    ['-._~', '-._~'],
    ["!*'()", '%21%2A%27%28%29'],
    ['a b+c&d%', 'a%20b%2Bc%26d%25'],
    ['Café', 'Caf%C3%A9'],
    ['🎮', '%F0%9F%8E%AE'],
    [42, '42'],
  ])('%j goes into a path as %j', (value, segment) => {
    expect(encodeSegment(value)).toBe(segment);
  });

  test.each(['', '.', '..', '\ud800', null, undefined, Number.NaN, { id: 1 }])('%j names no segment', (value) => {
    expect(encodeSegment(value)).toBe(null);
    expect(apiPath`/api/studios/north/invites/${value}`).toBe(null);
  });

  test('each value of a path is encoded on its own; the fixed parts and the query stay', () => {
    expect(apiPath`/api/games/${'x/../../api/me'}/channels/${'be ta'}`).toBe('/api/games/x%2F..%2F..%2Fapi%2Fme/channels/be%20ta');
    expect(apiPath`/api/studios/${'north'}/audit?limit=100`).toBe('/api/studios/north/audit?limit=100');
    expect(NOT_AN_API_PATH).toBe('Not an API path.');
  });
});

describe('the publish box', () => {
  const publish = (fields: Partial<PublishProgress>): PublishProgress => ({
    game: 'ashfall',
    version: '1.2.0',
    channel: '',
    platforms: ['windows-x86_64', 'linux-x86_64'],
    phase: 'scanning',
    files: 0,
    bytes: 0,
    unique_chunks: 0,
    to_upload: 0,
    uploaded: 0,
    uploaded_bytes: 0,
    seconds: 0,
    error: null,
    ...fields,
  });

  test.each([
    [{}, 'Uploading 1.2.0 for Windows (x86-64), Linux (x86-64)', null, 'Reading the build and working out what changed…'],
    [{ channel: 'beta', phase: 'uploading' }, 'Uploading 1.2.0 for Windows (x86-64), Linux (x86-64) and releasing it to beta', null, 'Nothing new to upload.'],
    [
      { phase: 'uploading', to_upload: 8, uploaded: 2, uploaded_bytes: 1_500_000 },
      'Uploading 1.2.0 for Windows (x86-64), Linux (x86-64)',
      0.25,
      'Uploading 2 of 8 new pieces (1.5 MB)',
    ],
    [{ phase: 'committing', channel: 'stable', to_upload: 8, uploaded: 8 }, 'Uploading 1.2.0 for Windows (x86-64), Linux (x86-64) and releasing it to stable', null, 'Making it live…'],
    [
      { phase: 'done', channel: 'stable', to_upload: 8, unique_chunks: 120, uploaded_bytes: 12_000_000, seconds: 4.26 },
      'Uploaded 1.2.0 for Windows (x86-64), Linux (x86-64) and released it to stable',
      null,
      '8 of 120 pieces were new (12.0 MB uploaded) in 4.3 s.',
    ],
    [{ phase: 'done', seconds: 0 }, 'Uploaded 1.2.0 for Windows (x86-64), Linux (x86-64)', null, '0 of 0 pieces were new (0 bytes uploaded) in 0.0 s.'],
    [{ phase: 'failed', error: 'Publishing was cancelled.' }, 'Uploading failed', null, 'Publishing was cancelled.'],
    [{ phase: 'failed' }, 'Uploading failed', null, 'Publishing failed.'],
  ] as [Partial<PublishProgress>, string, number | null, string][])('%j', (fields, title, fraction, status) => {
    const shown = publish(fields);
    expect([publishTitle(shown), publishFraction(shown), publishStatus(shown)]).toEqual([title, fraction, status]);
  });
});

describe('the upload plan', () => {
  const branches = [
    { name: 'beta', version: '1.1', protected: false },
    { name: 'stable', version: '1.0', protected: true },
    { name: 'staff', version: '1.0', protected: true },
  ];
  const versions: VersionRecord[] = [
    { version: '1.1', draft: false, created_at: null, builds: [{ platform: 'windows-x86_64', total_size: 1 }] },
    { version: '1.0', draft: false, created_at: null, builds: [{ platform: 'windows-x86_64', total_size: 1 }, { platform: 'linux-x86_64', total_size: 1 }] },
  ];
  const choices = (fields: Partial<UploadChoices> = {}): UploadChoices => ({
    dir: '/builds/ashfall',
    version: ' 1.2 ',
    platforms: ['windows-x86_64'],
    release: '',
    newBranch: '',
    allowMissing: false,
    starting: false,
    ...fields,
  });
  const plan = (fields: Partial<UploadChoices>, role: string | null = 'developer') => planUpload(branches, role, versions, choices(fields));
  const summary = (fields: Partial<UploadChoices>, role: string | null = 'developer') => {
    const made = plan(fields, role);
    return [made.target, made.targetProtected, made.canRelease, made.missing, submitLabel(made, choices(fields).starting), submitDisabled(made, choices(fields))];
  };

  test.each([
    ['a draft', {}, 'developer', ['', false, true, [], 'Upload', false]],
    ['to an unprotected branch', { release: 'beta' }, 'developer', ['beta', false, true, [], 'Upload and release to beta', false]],
    ['to a protected branch, as a developer', { release: 'staff', allowMissing: true }, 'developer', ['staff', true, false, ['linux-x86_64'], 'Upload and release to staff', true]],
    ['to a protected branch, as an admin, missing a platform', { release: 'staff' }, 'admin', ['staff', true, true, ['linux-x86_64'], 'Upload and release to staff', true]],
    ['the same, released anyway', { release: 'staff', allowMissing: true }, 'admin', ['staff', true, true, ['linux-x86_64'], 'Upload and release to staff', false]],
    ['to a new branch with a blank name', { release: NEW_BRANCH, newBranch: '  ' }, 'developer', ['', false, true, [], 'Upload', false]],
    ['to a new branch', { release: NEW_BRANCH, newBranch: ' nightly ' }, 'developer', ['nightly', false, true, [], 'Upload and release to nightly', false]],
    ['to a new branch named stable', { release: NEW_BRANCH, newBranch: 'stable' }, 'admin', ['stable', true, true, ['linux-x86_64'], 'Upload and release to stable', true]],
    ['to a new branch named like an existing one', { release: NEW_BRANCH, newBranch: 'staff' }, 'developer', ['staff', true, false, ['linux-x86_64'], 'Upload and release to staff', true]],
    ['as a tester', { release: 'beta' }, 'tester', ['beta', false, false, [], 'Upload and release to beta', true]],
    ['while starting', { starting: true }, 'developer', ['', false, true, [], 'Starting…', true]],
    ['without a folder', { dir: '' }, 'developer', ['', false, true, [], 'Upload', true]],
    ['with a blank version', { version: '  ' }, 'developer', ['', false, true, [], 'Upload', true]],
    ['without a platform', { platforms: [] }, 'developer', ['', false, true, [], 'Upload', true]],
  ] as [string, Partial<UploadChoices>, string, unknown[]][])('%s', (_case, fields, role, expected) => {
    expect(summary(fields, role)).toEqual(expected);
  });

  test('a stable branch that does not exist yet is protected; a developer may not release to it', () => {
    const noStable = planUpload([{ name: 'beta', version: '1.1' }], 'developer', versions, choices({ release: 'stable' }));
    expect([noStable.targetProtected, noStable.canRelease, noStable.missing]).toEqual([true, false, []]);
  });

  test('platforms the version already has count as present in it', () => {
    const adding = plan({ version: '1.1', platforms: ['linux-x86_64'], release: 'stable' }, 'admin');
    expect([adding.uploaded, adding.missing]).toEqual([['windows-x86_64'], []]);
    const alone = plan({ version: '1.1', platforms: [], release: 'stable' }, 'admin');
    expect(alone.missing).toEqual(['linux-x86_64']);
    expect(releaseAnywayText(alone)).toBe(
      'Release anyway. 1.1 has no Linux (x86-64) build, which stable has now; players there keep the version they have.',
    );
    expect(releaseAnywayText(plan({ version: ' ', platforms: [], release: 'stable' }, 'admin'))).toBe(
      'Release anyway. This version has no Windows (x86-64), Linux (x86-64) build, which stable has now; players there keep the version they have.',
    );
  });

  test.each([
    ['1.0', 'Adds to 1.0, which has Windows (x86-64), Linux (x86-64).'],
    [' 1.1 ', 'Adds to 1.1, which has Windows (x86-64).'],
    ['1.3', "A new version. It's a draft until you release it to a branch."],
    ['  ', 'Pick an existing version to add a platform to it, or type a new one.'],
  ])('the version hint for %j', (version, hint) => {
    expect(versionHint(plan({ version }))).toBe(hint);
  });

  test('the release options keep the game order and offer a new stable only when there is none', () => {
    expect(releaseOptions(branches).map((option) => `${option.value}: ${option.label}`)).toEqual([
      'beta: Release to beta (now 1.1)',
      'stable: Release to stable (now 1.0)',
      'staff: Release to staff (now 1.0)',
      '__new__: Release to a new branch…',
    ]);
    expect(releaseOptions([{ name: 'beta', version: '1.1' }]).map((option) => option.value)).toEqual(['beta', 'stable', NEW_BRANCH]);
  });
});
