import { HTTP_EVENTS_PATH, HTTP_INVOKE_PATH, type EventHandler, type ShellBridge, type WireAnswer } from './contract';

interface Subscription {
  event: string;
  handler: EventHandler;
}

// Calls as POST requests and events as one server-sent event stream, for
// end-to-end runs against a back end on loopback.
export function httpBridge(): ShellBridge {
  const subscriptions = new Map<number, Subscription>();
  const streamed = new Set<string>();
  let stream: EventSource | null = null;
  let nextId = 1;

  function follow(event: string): void {
    stream ??= new EventSource(HTTP_EVENTS_PATH);
    if (streamed.has(event)) return;
    streamed.add(event);
    stream.addEventListener(event, (message: MessageEvent<string>) => {
      const payload: unknown = JSON.parse(message.data);
      for (const [id, subscription] of subscriptions) {
        if (subscription.event === event) subscription.handler({ event, id, payload });
      }
    });
  }

  return {
    async invoke(cmd, args) {
      // The arguments are copied by the rules the window's bridge copies
      // them by, so that what it refuses is refused here too, at once.
      let copied: unknown;
      try {
        copied = structuredClone(args);
      } catch (error) {
        throw `invalid args for command \`${cmd}\`: ${(error as Error).message}`;
      }
      let response: Response;
      try {
        response = await fetch(HTTP_INVOKE_PATH, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ cmd, args: copied }),
        });
      } catch (error) {
        throw error instanceof Error ? error.message : String(error);
      }
      if (response.status !== 200) throw `${response.status} ${response.statusText}`.trim();
      const answer = (await response.json()) as WireAnswer;
      if ('error' in answer) throw answer.error;
      return answer.value;
    },
    async listen(event, handler) {
      const id = nextId++;
      subscriptions.set(id, { event, handler });
      follow(event);
      return id;
    },
    async unlisten(_event, id) {
      subscriptions.delete(id);
    },
  };
}
