// The test programs' page served over http from 127.0.0.1 with no bridge
// object: calls go as POST requests, events come as server-sent events.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { expect, test } from 'vitest';
import { installed, snapshot } from './support/fixtures.js';
import { rowNames } from './support/read';
import { LOOPBACK_DIST, pageSuite } from './support/suite';

const calls: { cmd: string; args: unknown }[] = [];
const streams: ServerResponse[] = [];
const REFUSAL = 'Can’t reach the update server.';

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    const parts: Buffer[] = [];
    request.on('data', (part: Buffer) => parts.push(part));
    request.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

const suite = pageSuite({
  dist: LOOPBACK_DIST,
  bridge(request, response) {
    if (request.url === '/bridge/events') {
      response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      response.write(': open\n\n');
      streams.push(response);
      return;
    }
    void readBody(request).then((body) => {
      const { cmd, args } = JSON.parse(body) as { cmd: string; args: unknown };
      calls.push({ cmd, args });
      const answer =
        cmd === 'get_snapshot'
          ? { value: snapshot({ games: [installed({ slug: 'first', name: 'From the answer' })] }) }
          : cmd === 'sign_in'
            ? { error: REFUSAL }
            : { value: null };
      response.writeHead(request.method === 'POST' && request.url === '/bridge/invoke' ? 200 : 404, { 'content-type': 'application/json' });
      response.end(JSON.stringify(answer));
    });
  },
});

test('calls are posted, answers and refusals come back, and events arrive on the stream', async () => {
  const { page, load } = await suite.open({ fake: false });
  await load();
  await expect.poll(() => rowNames(page)).toEqual(['From the answer']);
  await expect.poll(() => streams.length).toBe(1);

  const event = snapshot({ games: [installed({ slug: 'second', name: 'From the stream' })] });
  // A payload may span several data lines; the stream joins them.
  const data = JSON.stringify(event, null, 1).split('\n').map((line) => `data: ${line}\n`).join('');
  streams[0].write(`event: snapshot\n${data}\n`);
  await expect.poll(() => rowNames(page)).toEqual(['From the stream']);

  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect.poll(() => page.getByRole('alert').textContent()).toBe(REFUSAL);
  expect(calls).toEqual([
    { cmd: 'get_snapshot', args: {} },
    { cmd: 'sign_in', args: {} },
  ]);
  for (const stream of streams) stream.end();
});
