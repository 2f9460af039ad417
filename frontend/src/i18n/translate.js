const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Placeholders are names in braces ("{n}"). Only the names given are
// replaced, every occurrence; others stay as written. One pass over the
// text, so a value that itself holds braces (a strip named "{n}") is shown
// as it is.
export function fill(text, values) {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole);
}

// The names of the placeholders a text holds, each once, sorted.
export function placeholders(text) {
  return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]))].sort();
}

// The current language's text, else the English one, else the key itself.
export function lookup(tables, lang, key, values) {
  const own = tables[lang]?.[key];
  const text = own ?? tables.en?.[key] ?? key;
  return fill(text, values);
}
