import { BRIDGE_GLOBAL, type ShellBridge } from './contract';
import { httpBridge } from './http_bridge';

const NO_BACK_END = 'No back end is connected.';

const absentBridge: ShellBridge = {
  invoke: () => Promise.reject(NO_BACK_END),
  listen: () => Promise.reject(NO_BACK_END),
  unlisten: () => Promise.resolve(),
};

// The shell's user script (or a test's fake) installs its object before the
// page's scripts run. Only without one does a page served from loopback use
// HTTP, and only in the page build of the test programs (the Vite mode
// "loopback"): the shipped page carries no HTTP transport at all.
export function pickTransport(): ShellBridge {
  const provided = (window as unknown as Record<string, ShellBridge | undefined>)[BRIDGE_GLOBAL];
  if (provided) return provided;
  if (import.meta.env.MODE === 'loopback' && location.protocol === 'http:' && location.hostname === '127.0.0.1') return httpBridge();
  return absentBridge;
}
