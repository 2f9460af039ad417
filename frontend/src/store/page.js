// The page's one store, on the real bridge, and the hooks components use.
import { useMemo, useSyncExternalStore } from 'react';
import { call } from '../bridge.js';
import { t } from '../i18n/index.js';
import { createPageStore, offered } from './page-store.js';

export const page = createPageStore({ call, t });

// A value derived from the page state; the component redraws only when the
// selected value changes (compare by identity: select, don't build).
export function usePage(selector) {
  return useSyncExternalStore(page.subscribe, () => selector(page.get()));
}

// A list of numbers derived from the page state, compared by value: a new
// list with the same numbers (a bus record changed, a poll answered again)
// redraws nothing.
export function usePageIndices(selector) {
  const key = usePage((s) => selector(s).join(','));
  return useMemo(() => (key ? key.split(',').map(Number) : []), [key]);
}

// A list or record derived from the page state, compared by its JSON text:
// one built anew with the same content (a poll answered again) redraws
// nothing.
export function usePageJSON(selector) {
  const text = usePage((s) => JSON.stringify(selector(s)));
  return useMemo(() => (text === undefined ? undefined : JSON.parse(text)), [text]);
}

export const levelStore = page.levels;

// Whether the application object offers these operations (false until it
// has answered which it offers).
export function useOffered(...names) {
  return usePage((s) => offered(s, ...names));
}
