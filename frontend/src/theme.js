// The colour theme: a theme attribute on the document ("dark" when absent),
// stored under "sov_theme".
import { useSyncExternalStore } from 'react';
import { KEYS, readKey, writeKey } from './store/storage.js';

const listeners = new Set();

export function currentTheme() {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

// Before the first draw: the stored light theme, else dark.
export function applyStoredTheme() {
  if (readKey(KEYS.theme) === 'light') document.documentElement.setAttribute('data-theme', 'light');
}

export function toggleTheme() {
  const next = currentTheme() === 'light' ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', next);
  writeKey(KEYS.theme, next);
  listeners.forEach((fn) => fn());
}

export function useTheme() {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    currentTheme,
  );
}
