import { isLanguage, startLanguage } from './languages.js';
import { lookup } from './translate.js';

export const STORAGE_KEY = 'sov_lang';

// Storage that cannot be read or written is ignored.
function readStored(storage) {
  try {
    return storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeStored(storage, code) {
  try {
    storage?.setItem(STORAGE_KEY, code);
  } catch {
    // The choice then lasts until the page is reloaded.
  }
}

// The page's current language with its lookup. `tell` hears every accepted
// choice (the application relabels the tray with it).
export function createTranslator({ tables, storage, browserLanguage, tell }) {
  let lang = startLanguage(readStored(storage), browserLanguage);
  const listeners = new Set();

  return {
    t: (key, values) => lookup(tables, lang, key, values),
    language: () => lang,
    setLanguage(code) {
      if (!isLanguage(code)) return false;
      writeStored(storage, code);
      if (code !== lang) {
        lang = code;
        for (const fn of [...listeners]) fn(code);
      }
      tell?.(code);
      return true;
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}
