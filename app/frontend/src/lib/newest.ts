// Requests whose answers may overlap: a slow answer must never show over a
// newer one.

import { onDestroy } from 'svelte';

export interface NewestLoads {
  /** Settles as the request does while it is the newest one and the component lives; else never. */
  <T>(request: Promise<T>): Promise<T>;
  /** Lets no request made so far count. */
  forget(): void;
}

/**
 * For the loads of one component: only the answer of the newest request
 * counts, and none once the component is gone. Call while the component is
 * being set up.
 */
export function newestLoads(): NewestLoads {
  let ticket = 0;
  let live = true;
  onDestroy(() => (live = false));
  const load = <T>(request: Promise<T>) => {
    const mine = ++ticket;
    return new Promise<T>((resolve, reject) => {
      request.then(
        (answer) => live && mine === ticket && resolve(answer),
        (refusal: unknown) => live && mine === ticket && reject(refusal),
      );
    });
  };
  return Object.assign(load, { forget: () => void ++ticket });
}
