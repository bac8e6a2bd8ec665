// What the upload dialog works out from its choices: the release target and
// its protection, the platforms the version has or would lack, the texts and
// whether the form may be sent.

import { platformLabel } from '../../lib/format';
import { hasPermission, missingPlatforms, versionPlatforms, type Branch, type VersionRecord } from './studio';

/** The Release select's value for "Release to a new branch…". */
export const NEW_BRANCH = '__new__';

export interface UploadChoices {
  /** The build folder, trimmed. */
  dir: string;
  /** The version as typed. */
  version: string;
  /** Ticked platforms, in the order ticked. */
  platforms: string[];
  /** The Release select: "" (a draft), a branch name or `NEW_BRANCH`. */
  release: string;
  newBranch: string;
  allowMissing: boolean;
  starting: boolean;
}

export interface UploadPlan {
  /** The version text trimmed. */
  version: string;
  existing: VersionRecord | undefined;
  /** Platforms that already have a build in the version. */
  uploaded: string[];
  /** The branch to release to; "" for none. */
  target: string;
  targetProtected: boolean;
  canRelease: boolean;
  /** Platforms the target serves now that the released version would lack. */
  missing: string[];
}

export function planUpload(
  branches: readonly Branch[],
  role: string | null,
  versions: readonly VersionRecord[],
  choices: UploadChoices,
): UploadPlan {
  const version = choices.version.trim();
  const uploaded = versionPlatforms(versions, version);
  const target = choices.release === NEW_BRANCH ? choices.newBranch.trim() : choices.release;
  const branch = branches.find((candidate) => candidate.name === target);
  // A branch that doesn't exist yet is protected only when it is to be the main one.
  const targetProtected = branch ? branch.protected === true : target === 'stable';
  const canRelease = hasPermission(role, 'game.publish') && (!targetProtected || hasPermission(role, 'channel.protected'));
  const missing = target === '' ? [] : missingPlatforms(versions, branch?.version ?? null, [...uploaded, ...choices.platforms]);
  return {
    version,
    existing: versions.find((record) => record.version === version),
    uploaded,
    target,
    targetProtected,
    canRelease,
    missing,
  };
}

export function versionHint(plan: UploadPlan): string {
  if (plan.existing) return `Adds to ${plan.existing.version}, which has ${plan.existing.builds.map((build) => platformLabel(build.platform)).join(', ')}.`;
  if (plan.version !== '') return "A new version. It's a draft until you release it to a branch.";
  return 'Pick an existing version to add a platform to it, or type a new one.';
}

export function releaseAnywayText(plan: UploadPlan): string {
  const version = plan.version === '' ? 'This version' : plan.version;
  const platforms = plan.missing.map(platformLabel).join(', ');
  return `Release anyway. ${version} has no ${platforms} build, which ${plan.target} has now; players there keep the version they have.`;
}

export function submitLabel(plan: UploadPlan, starting: boolean): string {
  if (starting) return 'Starting…';
  return plan.target === '' ? 'Upload' : `Upload and release to ${plan.target}`;
}

export function submitDisabled(plan: UploadPlan, choices: UploadChoices): boolean {
  const blockedRelease = plan.target !== '' && (!plan.canRelease || (plan.missing.length > 0 && !choices.allowMissing));
  return choices.starting || choices.dir === '' || plan.version === '' || choices.platforms.length === 0 || blockedRelease;
}

/** The Release select's options after the draft: each branch in the game's order, then the main and a new one. */
export function releaseOptions(branches: readonly Branch[]): { value: string; label: string }[] {
  const options = branches.map((branch) => ({ value: branch.name, label: `Release to ${branch.name} (now ${branch.version})` }));
  if (!branches.some((branch) => branch.name === 'stable')) options.push({ value: 'stable', label: 'Release to stable (new)' });
  options.push({ value: NEW_BRANCH, label: 'Release to a new branch…' });
  return options;
}
