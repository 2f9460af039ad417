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

// The names of the placeholders a text (or any of its plural forms) holds,
// each once, sorted.
export function placeholders(text) {
  const texts = typeof text === 'object' && text !== null ? Object.values(text) : [text];
  return [...new Set(texts.flatMap((s) => Array.from(s.matchAll(PLACEHOLDER), (m) => m[1])))].sort();
}

const rules = new Map(); // language -> Intl.PluralRules

// The plural category of `n` under the language's rules ("one", "few", …).
export function pluralCategory(lang, n) {
  if (!rules.has(lang)) rules.set(lang, new Intl.PluralRules(lang));
  return rules.get(lang).select(n);
}

// A text with plural forms is an object of plural categories, one text each,
// chosen by the value of {n}; "other" stands in for a form it lacks.
function form(text, lang, values) {
  if (typeof text !== 'object' || text === null) return text;
  const n = Number(values?.n);
  return text[Number.isFinite(n) ? pluralCategory(lang, n) : 'other'] ?? text.other;
}

// The current language's text, else the English one, else the key itself.
export function lookup(tables, lang, key, values) {
  const own = tables[lang]?.[key];
  if (own !== undefined) return fill(form(own, lang, values), values);
  const english = tables.en?.[key];
  return fill(english === undefined ? key : form(english, 'en', values), values);
}
