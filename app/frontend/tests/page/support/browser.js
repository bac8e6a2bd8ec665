// Debian's Chromium, driven by playwright-core (which cannot download a browser).
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.TORVANE_CHROMIUM ?? '/usr/bin/chromium';

// Flags that keep the browser off the network; none changes how the page behaves.
const QUIET = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, args: QUIET });
}
