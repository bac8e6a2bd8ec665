// The contract between the page and whatever carries its calls to the back end
// (see BRIDGE.md beside this file). The desktop shell's user script, the tests'
// fake back end and the loopback HTTP server all speak it.

/** The window property under which the shell's user script installs its bridge object. */
export const BRIDGE_GLOBAL = '__TORVANE_BRIDGE__';

/** The event the back end sends after every change of the launcher's state. */
export const SNAPSHOT_EVENT = 'snapshot';

/** What an event handler receives. */
export interface ShellEvent<T = unknown> {
  /** The event's name, e.g. "snapshot". */
  event: string;
  /** The subscription id that `listen` answered. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

/** The object a transport gives the page. */
export interface ShellBridge {
  /** Calls a command; resolves with its JSON answer, rejects with the refusal text (a string). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes `handler` to an event sent to any window; resolves with the subscription id. */
  listen(event: string, handler: EventHandler): Promise<number>;
  /** Removes the local handler and ends the subscription. */
  unlisten(event: string, id: number): Promise<void>;
}

// --- The desktop shell: a script message handler with reply.

/** The name of the script message handler: window.webkit.messageHandlers.torvane. */
export const MESSAGE_HANDLER = 'torvane';
/** Command names of the shell's event facility. */
export const EVENT_LISTEN = 'event:listen';
export const EVENT_UNLISTEN = 'event:unlisten';

/** One call, posted as its JSON text. */
export interface WireCall {
  /** The key the shell gave the user script when the page loaded. */
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

/** The reply to a call, as its JSON text. */
export type WireAnswer = { value: unknown } | { error: string };

/** Arguments of "event:listen"; the answer's value is the subscription id. */
export interface ListenArgs {
  event: string;
  /** The user script's id for the handler, handed back on every delivery. */
  handler: number;
}

/** Arguments of "event:unlisten"; the answer's value is null. */
export interface UnlistenArgs {
  event: string;
  eventId: number;
}

// --- Loopback HTTP, for end-to-end runs in a browser.

/** POST: a JSON body {"cmd", "args"}; the answer is a `WireAnswer`. */
export const HTTP_INVOKE_PATH = '/bridge/invoke';
/** GET: server-sent events, each named after the back end's event, its data the payload's JSON. */
export const HTTP_EVENTS_PATH = '/bridge/events';
