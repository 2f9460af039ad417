// Names of new and duplicated strips.

const DEFAULT_NAME = /^CH (\d+)$/;

// The number for the next "CH n": never at or below the n of an existing
// name of exactly that form, so a new strip never repeats a default name.
export function nextDefaultNumber(current, names) {
  let n = current;
  for (const name of names) {
    const m = DEFAULT_NAME.exec(name ?? '');
    if (m) n = Math.max(n, Number(m[1]) + 1);
  }
  return n;
}

// The next free name for a copy of `name`: a trailing number counts up from
// number + 1, otherwise " 2", " 3", … is appended, until the result is not in
// `used`. An empty name stays empty.
export function nextFreeName(name, used) {
  const base = (name ?? '').trim();
  if (!base) return '';
  const taken = new Set(used);
  const m = /^(.*?)(\d+)$/.exec(base);
  let stem;
  let n;
  if (m) {
    stem = m[1];
    n = Number(m[2]) + 1;
  } else {
    stem = `${base} `;
    n = 2;
  }
  while (taken.has(`${stem}${n}`)) n++;
  return `${stem}${n}`;
}

// A saved bus name that only repeats the default ("bus 3", "BUS 12") gives
// an empty label; anything else is the label, trimmed.
export function labelFromSavedName(name) {
  const trimmed = (name ?? '').trim();
  return /^bus \d+$/i.test(trimmed) ? '' : trimmed;
}

// The last component of a path written by either kind of system.
export function baseName(path) {
  const parts = String(path ?? '').split(/[/\\]/);
  return parts[parts.length - 1];
}
