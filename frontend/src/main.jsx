import React from 'react';
import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { call, on, startDrag } from './bridge.js';
import { installTooltips } from './controls/tooltips.js';
import { installKeyRecorder } from './dialogs/key-recorder.js';
import { applyStoredTheme } from './theme.js';
import { meterStats } from './meters/meter-canvas.js';
import { presets } from './mixer/strip-slots.js';
import { levelStore, page } from './store/page.js';
import './app.css';

// Areas marked data-drag move the window (the toolbar), except its controls.
document.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  const t = e.target;
  if (!(t instanceof Element) || !t.closest('[data-drag]')) return;
  if (t.closest('button, input, select, textarea, a, [data-nodrag]')) return;
  startDrag();
});

// Reachable from the browser console, the end-to-end tests and the page benchmark.
window.sov = { call, on, page, levelStore, meterStats, presets };

installKeyRecorder(window);
installTooltips(window);
applyStoredTheme();
createRoot(document.getElementById('root')).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
