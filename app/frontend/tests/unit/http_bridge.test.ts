// The loopback HTTP transport copies a call's arguments as the window's
// bridge does: what that copy refuses is refused at once, and nothing is
// sent.
import { afterEach, expect, test, vi } from 'vitest';
import { httpBridge } from '../../src/lib/bridge/http_bridge';

afterEach(() => {
  vi.unstubAllGlobals();
});

test.each([
  ['a proxy', { settings: new Proxy({ auto_download: false }, {}) }],
  ['a nested proxy', { settings: { libraries: new Proxy(['/games'], {}) } }],
  ['a function', { pick: () => 1 }],
  ['a symbol', { slug: Symbol('g') }],
])('arguments holding %s are refused before anything is sent', async (_case, args) => {
  const fetch = vi.fn();
  vi.stubGlobal('fetch', fetch);
  await expect(httpBridge().invoke('save_settings', args)).rejects.toMatch(/^invalid args for command `save_settings`: .+/);
  expect(fetch).not.toHaveBeenCalled();
});

test('plain arguments are posted as JSON', async () => {
  const fetch = vi.fn(async (_path: string, _init: RequestInit) => new Response(JSON.stringify({ value: 'ok' }), { status: 200 }));
  vi.stubGlobal('fetch', fetch);
  await expect(httpBridge().invoke('install', { slug: 'g', library: null })).resolves.toBe('ok');
  expect(JSON.parse(String(fetch.mock.calls[0]?.[1].body))).toEqual({ cmd: 'install', args: { slug: 'g', library: null } });
});
