// The texts of the publish status box on a studio game's page.

import { formatBytes, platformLabel } from '../../lib/format';
import type { PublishProgress } from '../../lib/snapshot';

/** Done or failed: the record stays until it is dismissed, but nothing runs any more. */
export function publishEnded(publish: PublishProgress | null): boolean {
  return publish !== null && (publish.phase === 'done' || publish.phase === 'failed');
}

export function publishTitle(publish: PublishProgress): string {
  if (publish.phase === 'failed') return 'Uploading failed';
  const done = publish.phase === 'done';
  const platforms = publish.platforms.map(platformLabel).join(', ');
  const release = publish.channel ? ` and ${done ? 'released' : 'releasing'} it to ${publish.channel}` : '';
  return `${done ? 'Uploaded' : 'Uploading'} ${publish.version} for ${platforms}${release}`;
}

/** The share of new pieces uploaded, 0 to 1; null while no bar shows. */
export function publishFraction(publish: PublishProgress): number | null {
  return publish.phase === 'uploading' && publish.to_upload > 0 ? publish.uploaded / publish.to_upload : null;
}

export function publishStatus(publish: PublishProgress): string {
  switch (publish.phase) {
    case 'scanning':
      return 'Reading the build and working out what changed…';
    case 'uploading':
      return publish.to_upload === 0
        ? 'Nothing new to upload.'
        : `Uploading ${publish.uploaded} of ${publish.to_upload} new pieces (${formatBytes(publish.uploaded_bytes)})`;
    case 'committing':
      return 'Making it live…';
    case 'done':
      return `${publish.to_upload} of ${publish.unique_chunks} pieces were new (${formatBytes(publish.uploaded_bytes)} uploaded) in ${publish.seconds.toFixed(1)} s.`;
    default:
      return publish.error ?? 'Publishing failed.';
  }
}
