import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

// The shell embeds what this build writes: one document, one script module,
// one style sheet and the font files, each under its own name (nothing inlined,
// since the page's policy and the embedded asset table expect real files).
export default defineConfig({
  plugins: [svelte()],
  build: {
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  server: { port: 1420, strictPort: true },
});
