import { describe, expect, it } from 'vitest';
import { TEXTS } from './texts/index.js';
import { placeholders } from './translate.js';

const english = TEXTS.en;
const others = Object.keys(TEXTS).filter((code) => code !== 'en');

// Braces that do not form a placeholder (a typo such as "{n" or "{ n }").
function strayBraces(text) {
  return text.replace(/\{[A-Za-z0-9_]+\}/g, '').match(/[{}]/g) ?? [];
}

describe('translation tables', () => {
  it('English texts are well formed', () => {
    for (const [key, text] of Object.entries(english)) {
      expect(typeof text, key).toBe('string');
      expect(text.trim(), key).not.toBe('');
      expect(strayBraces(text), key).toEqual([]);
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
      if (typeof text !== 'string' || text.trim() === '' || strayBraces(text).length > 0) {
        wrong.push(`${key}: malformed ${JSON.stringify(text)}`);
      } else if (english[key] !== undefined
        && placeholders(text).join(',') !== placeholders(english[key]).join(',')) {
        wrong.push(`${key}: {${placeholders(text)}} instead of {${placeholders(english[key])}}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
