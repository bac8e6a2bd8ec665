// Requests of the studio screens, sent with the user's token through the
// back end's studio command.

import { onDestroy } from 'svelte';
import { studioRequest, type StudioMethod } from '../../lib/bridge/commands';
import { NOT_AN_API_PATH } from './paths';

export { apiPath } from './paths';

/** `studioRequest` for a path from `apiPath`: a refused path is never sent and rejects as the back end would. */
export function send<T = unknown>(method: StudioMethod, path: string | null, body: unknown = null, expose = false): Promise<T> {
  if (path === null) return Promise.reject(NOT_AN_API_PATH);
  return studioRequest<T>(method, path, body, expose);
}

/**
 * For the loads of one component: only the answer of the newest request
 * counts, and none once the component is gone (a switch of studio destroys
 * it), so a slow answer never shows over a newer one or in another studio.
 * Call while the component is being set up.
 */
export function newestLoads(): <T>(request: Promise<T>) => Promise<T> {
  let ticket = 0;
  let live = true;
  onDestroy(() => (live = false));
  return <T>(request: Promise<T>) => {
    const mine = ++ticket;
    return new Promise<T>((resolve, reject) => {
      request.then(
        (answer) => live && mine === ticket && resolve(answer),
        (refusal: unknown) => live && mine === ticket && reject(refusal),
      );
    });
  };
}

/** A refusal as the text the page shows. */
export function refusalText(refusal: unknown): string {
  return String(refusal);
}
