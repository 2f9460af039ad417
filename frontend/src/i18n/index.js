// The page's texts. Components call `useT()` and render `t('toast.busFull', { n: 16 })`;
// code outside components calls `t` directly (it reads the current language).
import { useCallback, useSyncExternalStore } from 'react';
import { call } from '../bridge.js';
import { TEXTS } from './texts/index.js';
import { lookup } from './translate.js';
import { createTranslator } from './translator.js';

export { LANGUAGES } from './languages.js';

function browserStorage() {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

const translator = createTranslator({
  tables: TEXTS,
  storage: browserStorage(),
  browserLanguage: typeof navigator === 'undefined' ? '' : navigator.language,
  tell: (code) => call('SetUILanguage', code).catch(() => {}),
});

// The document says which language it is in, so that the fonts pick the
// right glyphs (Japanese and Chinese share code points but not shapes).
if (typeof document !== 'undefined') {
  const mark = (code) => {
    document.documentElement.lang = code;
  };
  mark(translator.language());
  translator.subscribe(mark);
}

export const t = translator.t;
// Accepts only one of the sixteen codes (answers false otherwise); stores the
// choice, redraws every component that uses the hooks and relabels the tray.
export const setLanguage = translator.setLanguage;

export function useLanguage() {
  return useSyncExternalStore(translator.subscribe, translator.language, translator.language);
}

// A lookup bound to the current language; its identity changes with the
// language, so memoised children that take it as a prop redraw too.
export function useT() {
  const lang = useLanguage();
  return useCallback((key, values) => lookup(TEXTS, lang, key, values), [lang]);
}
