// Placeholders are names in braces ("{n}"). Only the names given are
// replaced, every occurrence; others stay as written.
export function fill(text, values) {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

// The current language's text, else the English one, else the key itself.
export function lookup(tables, lang, key, values) {
  const own = tables[lang]?.[key];
  const text = own ?? tables.en?.[key] ?? key;
  return fill(text, values);
}
