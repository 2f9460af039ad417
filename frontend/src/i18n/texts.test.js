import { describe, expect, it } from 'vitest';
import { TEXTS } from './texts/index.js';
import { lookup, placeholders, pluralCategory } from './translate.js';

const english = TEXTS.en;
const others = Object.keys(TEXTS).filter((code) => code !== 'en');
const isPlural = (text) => typeof text === 'object' && text !== null;
// Every text of a key: the text itself, or each of its plural forms.
const forms = (text) => (isPlural(text) ? Object.values(text) : [text]);
// The plural categories a language's rules give the counts the page shows,
// and all its categories (some only for fractions or millions).
const countCategories = (code) => new Set(Array.from({ length: 1001 }, (_, n) => pluralCategory(code, n)));
const allCategories = (code) => new Set(new Intl.PluralRules(code).resolvedOptions().pluralCategories);

// Braces that do not form a placeholder (a typo such as "{n" or "{ n }").
function strayBraces(text) {
  return text.replace(/\{[A-Za-z0-9_]+\}/g, '').match(/[{}]/g) ?? [];
}

describe('translation tables', () => {
  it('English texts are well formed', () => {
    for (const [key, text] of Object.entries(english)) {
      for (const f of forms(text)) {
        expect(typeof f, key).toBe('string');
        expect(f.trim(), key).not.toBe('');
        expect(strayBraces(f), key).toEqual([]);
      }
    }
  });

  it.each(others)('%s has exactly the English keys', (code) => {
    const table = TEXTS[code];
    expect(Object.keys(english).filter((k) => !(k in table)), 'missing').toEqual([]);
    expect(Object.keys(table).filter((k) => !(k in english)), 'unknown').toEqual([]);
  });

  it.each(others)('%s keeps every placeholder of the English text', (code) => {
    const wrong = [];
    for (const [key, text] of Object.entries(TEXTS[code])) {
      const want = english[key] === undefined ? null : placeholders(english[key]).join(',');
      for (const f of forms(text)) {
        if (typeof f !== 'string' || f.trim() === '' || strayBraces(f).length > 0) {
          wrong.push(`${key}: malformed ${JSON.stringify(f)}`);
        } else if (want !== null && placeholders(f).join(',') !== want) {
          wrong.push(`${key}: {${placeholders(f)}} instead of {${want}}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  // A count in a form the language does not use reads wrong ("1 inputs").
  it.each(Object.keys(TEXTS))('%s gives each count the plural forms of its language', (code) => {
    const wrong = [];
    for (const [key, text] of Object.entries(TEXTS[code])) {
      if (isPlural(english[key]) !== isPlural(text)) wrong.push(`${key}: plural forms in one language only`);
      if (!isPlural(text)) continue;
      const missing = [...countCategories(code)].filter((c) => !(c in text));
      const unknown = Object.keys(text).filter((c) => !allCategories(code).has(c));
      if (!('other' in text) || missing.length > 0 || unknown.length > 0) {
        wrong.push(`${key}: lacks ${missing.join(', ') || 'nothing'}, has unknown ${unknown.join(', ') || 'nothing'}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  // German speaks to the user as "du" throughout: a polite "Sie" in between
  // reads as two different writers.
  it('German addresses the user in one form', () => {
    const polite = /\b(Sie|Ihnen|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres)\b/;
    const wrong = Object.entries(TEXTS.de).filter(([, text]) => forms(text).some((f) => polite.test(f)));
    expect(wrong.map(([key]) => key)).toEqual([]);
  });

  it.each([
    ['en', 1, 1, '1 input · 1 bus'],
    ['en', 2, 0, '2 inputs · 0 buses'],
    ['de', 1, 3, '1 Eingang · 3 Busse'],
    ['fr', 0, 1, '0 entrée · 1 bus'],
    ['pl', 2, 5, '2 wejścia · 5 szyn'],
    ['pl', 22, 12, '22 wejścia · 12 szyn'],
    ['cs', 3, 5, '3 vstupy · 5 sběrnic'],
    ['ro', 1, 20, '1 intrare · 20 de bus-uri'],
    ['ja', 1, 2, '入力 1 · バス 2'],
  ])('counts in %s: %i inputs, %i buses', (code, i, b, want) => {
    const t = (key, values) => lookup(TEXTS, code, key, values);
    expect(t('foot.counts', { i: t('foot.inputs', { n: i }), b: t('foot.buses', { n: b }) })).toBe(want);
  });
});
