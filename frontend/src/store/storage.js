// The page's settings in local storage. A storage that cannot be read or
// written is ignored: a failed read counts as absent.

// The frame's keys ("sov_lang" belongs to the translations, the control
// dialog keeps its own).
export const KEYS = {
  theme: 'sov_theme',
  eula: 'sov_eula_accepted',
  splitOut: 'sov_split_out',
};

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readKey(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // ignored
  }
}

export function removeKey(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // ignored
  }
}

// The stored outputs-panel width: an integer above 0, else null (automatic).
export function readSplitOut() {
  const n = Number.parseInt(readKey(KEYS.splitOut) ?? '', 10);
  return Number.isInteger(n) && n > 0 ? n : null;
}
