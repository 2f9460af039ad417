import { describe, expect, it } from 'vitest';
import { fill, lookup } from './translate.js';
import { TEXTS } from './texts/index.js';

const tables = {
  en: { greet: 'Hello {name}', only: 'English only', both: 'Both' },
  de: { greet: 'Hallo {name}', both: 'Beide' },
};

describe('lookup', () => {
  it.each([
    ['own language', 'de', 'greet', 'Hallo {name}'],
    ['English when the language lacks the key', 'de', 'only', 'English only'],
    ['the key when English lacks it too', 'de', 'nowhere.key', 'nowhere.key'],
    ['English for a language without a table', 'ja', 'both', 'Both'],
    ['English itself', 'en', 'both', 'Both'],
  ])('%s', (_, lang, key, want) => {
    expect(lookup(tables, lang, key)).toBe(want);
  });

  it('fills placeholders of a fallback text as well', () => {
    expect(lookup({ en: { x: '{n} of {n}' }, de: {} }, 'de', 'x', { n: 2 })).toBe('2 of 2');
  });

  it('gives the real English text for the outputs-full message', () => {
    expect(lookup(TEXTS, 'en', 'toast.busFull', { n: 16 })).toBe('All 16 outputs are in use');
  });
});

describe('placeholders', () => {
  it.each([
    ['every occurrence', '{n} / {n}', { n: 3 }, '3 / 3'],
    ['several names', '{i} inputs · {b} buses', { i: 2, b: 1 }, '2 inputs · 1 buses'],
    ['zero and false are values', '{n}{f}', { n: 0, f: false }, '0false'],
    ['a decimal keeps its text', '{sr} kHz', { sr: '44.1' }, '44.1 kHz'],
    ['names not given stay', '{l} · {r}', { l: 4 }, '4 · {r}'],
    ['no values leaves the text', 'a {n} b', undefined, 'a {n} b'],
    ['values that hold braces are not filled again', '{a} {b}', { a: '{b}', b: 'x' }, '{b} x'],
    ['a value with dollar signs is taken literally', 'cost {n}', { n: '$&$1' }, 'cost $&$1'],
  ])('%s', (_, text, values, want) => {
    expect(fill(text, values)).toBe(want);
  });
});
