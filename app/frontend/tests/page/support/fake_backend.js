// A back end for the page's own tests, installed before the page's scripts
// run (addInitScript): the very bridge object the shell's user script gives,
// with a scriptable snapshot, a log of every call, canned answers, refusals,
// and calls held until the test settles them. Studio requests can be
// answered per method and path ("GET /api/me"). The function is serialised
// into the page, so it uses nothing from outside itself.

/**
 * @typedef {{
 *   snapshot?: unknown,
 *   answers?: Record<string, unknown>,
 *   refusals?: Record<string, string>,
 *   hold?: string[],
 *   studio?: Record<string, Outcome>,
 * }} FakeConfig
 * @typedef {{ cmd: string, args: unknown }} FakeCall
 * @typedef {{ value?: unknown } | { error: string }} Outcome
 */

/** @param {FakeConfig} config */
export function installFakeBackend(config) {
  /** @param {unknown} value */
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  /** @type {Map<number, { event: string, handler: (event: unknown) => void }>} */
  const handlers = new Map();
  /** @type {{ cmd: string, args: unknown, resolve: (value: unknown) => void, reject: (error: unknown) => void }[]} */
  const pending = [];
  /** @type {FakeCall[]} */
  const calls = [];
  /** @type {unknown} */
  let snapshot = config.snapshot ?? null;
  const answers = { ...config.answers };
  const refusals = { ...config.refusals };
  const hold = new Set(config.hold ?? []);
  /** @type {Record<string, Outcome>} */
  const routes = { ...config.studio };
  let nextId = 1;

  /** "METHOD path" of a studio request, else null. @param {string} cmd @param {unknown} args */
  function routeOf(cmd, args) {
    const request = /** @type {{ method?: unknown, path?: unknown }} */ (args ?? {});
    return cmd === 'studio_request' ? `${request.method} ${request.path}` : null;
  }

  /** @param {string} cmd @param {unknown} args */
  function answer(cmd, args) {
    const route = routeOf(cmd, args);
    if (route !== null && Object.hasOwn(routes, route)) {
      const outcome = routes[route];
      return 'error' in outcome ? Promise.reject(outcome.error) : Promise.resolve(clone(outcome.value));
    }
    if (Object.hasOwn(refusals, cmd)) return Promise.reject(refusals[cmd]);
    if (cmd === 'get_snapshot') return Promise.resolve(clone(snapshot));
    return Promise.resolve(Object.hasOwn(answers, cmd) ? clone(answers[cmd]) : null);
  }

  const bridge = Object.freeze({
    /** @param {string} cmd @param {unknown} args */
    invoke(cmd, args) {
      // Copied as the window's bridge copies a call's arguments, which
      // refuses a proxy (the page's state), a function or a symbol at once.
      let copied;
      try {
        copied = structuredClone(args);
      } catch (error) {
        return Promise.reject(`invalid args for command \`${cmd}\`: ${/** @type {Error} */ (error).message}`);
      }
      args = copied;
      // Kept as the shell reads it: a missing argument object shows as undefined.
      calls.push({ cmd, args: clone(args) });
      const route = routeOf(cmd, args);
      if (hold.has(cmd) || (route !== null && hold.has(route))) {
        return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
      }
      return answer(cmd, args);
    },
    /** @param {string} event @param {(event: unknown) => void} handler */
    listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return Promise.resolve(id);
    },
    /** @param {string} _event @param {number} id */
    unlisten(_event, id) {
      handlers.delete(id);
      return Promise.resolve();
    },
  });
  Object.defineProperty(window, '__TORVANE_BRIDGE__', { value: bridge });

  const control = {
    calls: () => calls,
    clearCalls: () => void calls.splice(0),
    listeners: () => handlers.size,
    /** Sends the event to every subscriber; later `get_snapshot` answers it too. */
    emit(/** @type {unknown} */ payload, event = 'snapshot') {
      if (event === 'snapshot') snapshot = payload;
      for (const [id, subscription] of handlers) {
        if (subscription.event === event) subscription.handler({ event, id, payload: clone(payload) });
      }
    },
    setSnapshot: (/** @type {unknown} */ value) => void (snapshot = value),
    answer: (/** @type {string} */ cmd, /** @type {unknown} */ value) => void (answers[cmd] = value),
    refuse: (/** @type {string} */ cmd, /** @type {string} */ text) => void (refusals[cmd] = text),
    accept: (/** @type {string} */ cmd) => void delete refusals[cmd],
    /** Answers the studio request "METHOD path" with the outcome. */
    route: (/** @type {string} */ key, /** @type {Outcome} */ outcome) => void (routes[key] = outcome),
    unroute: (/** @type {string} */ key) => void delete routes[key],
    /** Holds a command, or a studio request by its "METHOD path". */
    hold: (/** @type {string} */ cmd) => void hold.add(cmd),
    release: (/** @type {string} */ cmd) => void hold.delete(cmd),
    pending: () => pending.map(({ cmd, args }) => ({ cmd, args })),
    /** Answers the held call at `index` with the outcome, or with its usual answer. */
    settle(/** @type {number} */ index, /** @type {Outcome | undefined} */ outcome) {
      const [call] = pending.splice(index, 1);
      if (!call) throw new Error(`no held call at ${index}`);
      if (outcome && 'error' in outcome) call.reject(outcome.error);
      else if (outcome && 'value' in outcome) call.resolve(clone(outcome.value));
      else answer(call.cmd, call.args).then(call.resolve, call.reject);
    },
  };
  Object.defineProperty(window, '__fake', { value: control });
}
