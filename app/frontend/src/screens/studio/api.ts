// Requests of the studio screens, sent with the user's token through the
// back end's studio command.

import { studioRequest, type StudioMethod } from '../../lib/bridge/commands';
import { NOT_AN_API_PATH } from './paths';

export { apiPath } from './paths';

/** `studioRequest` for a path from `apiPath`: a refused path is never sent and rejects as the back end would. */
export function send<T = unknown>(method: StudioMethod, path: string | null, body: unknown = null, expose = false): Promise<T> {
  if (path === null) return Promise.reject(NOT_AN_API_PATH);
  return studioRequest<T>(method, path, body, expose);
}

/** A refusal as the text the page shows. */
export function refusalText(refusal: unknown): string {
  return String(refusal);
}
