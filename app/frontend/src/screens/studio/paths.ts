// Paths of the studio API. Names from the server and typed short names go
// into request paths, so each is percent-encoded on its own: a "/", "?", "#"
// or dot segment in a name can never reach another API path with the user's
// token.

/** The back end's own refusal of a path it would not send; the page gives the same. */
export const NOT_AN_API_PATH = 'Not an API path.';

/** Every byte outside A-Z, a-z, 0-9 and "-._~" as %XX; null for a value that names no segment. */
export function encodeSegment(value: unknown): string | null {
  if (typeof value === 'number' && Number.isFinite(value)) value = String(value);
  if (typeof value !== 'string' || value === '' || value === '.' || value === '..') return null;
  let encoded: string;
  try {
    encoded = encodeURIComponent(value);
  } catch {
    // A lone surrogate has no UTF-8 form, so it names nothing the server knows.
    return null;
  }
  // encodeURIComponent leaves these five alone.
  return encoded.replace(/[!'()*]/g, (char) => `%${char.charCodeAt(0).toString(16).toUpperCase()}`);
}

/** An API path with each value encoded: apiPath`/api/games/${slug}`; null when a value is unusable. */
export function apiPath(pieces: TemplateStringsArray, ...values: unknown[]): string | null {
  let path = pieces[0];
  for (let index = 0; index < values.length; index += 1) {
    const segment = encodeSegment(values[index]);
    if (segment === null) return null;
    path += segment + pieces[index + 1];
  }
  return path;
}
