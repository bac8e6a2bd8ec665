// The font faces come first in the style sheet, then the design system.
import '@fontsource/schibsted-grotesk/400.css';
import '@fontsource/schibsted-grotesk/500.css';
import '@fontsource/schibsted-grotesk/700.css';
import '@fontsource/schibsted-grotesk/800.css';
import './app.css';

import { mount } from 'svelte';
import AppShell from './frame/AppShell.svelte';

mount(AppShell, { target: document.getElementById('app')! });
