import { describe, expect, it } from 'vitest';
import { LANGUAGES, isLanguage, startLanguage } from './languages.js';
import { TEXTS } from './texts/index.js';

describe('language at start', () => {
  it.each([
    ['a stored language wins', 'ja', 'de-AT', 'ja'],
    ['a stored unknown code is ignored', 'xx', 'de-AT', 'de'],
    ['Austrian German is German', null, 'de-AT', 'de'],
    ['Brazilian Portuguese is Portuguese', null, 'pt-BR', 'pt'],
    ['Ukrainian is not offered: English', null, 'uk', 'en'],
    ['an unknown browser language: English', null, 'xx', 'en'],
    ['letter case of the browser language does not matter', null, 'FR-ca', 'fr'],
    ['a script subtag', null, 'zh-Hans-CN', 'zh'],
    ['nothing known at all', null, undefined, 'en'],
    ['an empty browser language', '', '', 'en'],
    ['a stored code in the wrong case is not a code', 'DE', 'sv-SE', 'sv'],
  ])('%s', (_, stored, browser, want) => {
    expect(startLanguage(stored, browser)).toBe(want);
  });
});

describe('language list', () => {
  it('offers the sixteen languages in their order, each with a table', () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(
      ['en', 'de', 'es', 'fr', 'it', 'pt', 'ja', 'ko', 'zh', 'fi', 'sv', 'pl', 'cs', 'da', 'nl', 'ro']);
    expect(Object.keys(TEXTS).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
  });

  it.each([['en', true], ['ro', true], ['xx', false], ['', false], [null, false], ['toString', false]])(
    '%s is a language: %s', (code, want) => {
      expect(isLanguage(code)).toBe(want);
    });
});
