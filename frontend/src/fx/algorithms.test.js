import { expect, it } from 'vitest';
import { ALGORITHMS, SEARCH_LIMIT, categoryFor, listedRows, rowCategories, tableRows, withReported } from './algorithms.js';
import { CATEGORIES } from './table.js';

const row = (name, category, description = '') => ({ name, category, description });
// A small table in the picker's order.
const table = tableRows([
  row('ToTape6', 'Tape', 'Tape emulation with bias'),
  row('Tape', 'Tape', 'The simplest tape saturation'),
  row('apiColypse', 'Saturation', 'Hard console drive'),
  row('Air', 'Brightness', 'Adds air'),
  row('FromTape', 'Tape', 'Tape flavour without the tape'),
  row('TapeDelay2', 'Ambience', 'An echo with tape flutter'),
  row('ADT', 'Ambience', 'Double tracking'),
]);

it('orders rows by category, then name ignoring letter case', () => {
  expect(table.map((r) => r.name)).toEqual(['ADT', 'TapeDelay2', 'Air', 'apiColypse', 'FromTape', 'Tape', 'ToTape6']);
  expect(rowCategories(table)).toEqual(['Ambience', 'Brightness', 'Saturation', 'Tape']);
});

it.each([
  ['the rows of the category without a search', 'Tape', '', ['FromTape', 'Tape', 'ToTape6']],
  ['a search across categories, case ignored', 'Air', '  TAPE ', ['TapeDelay2', 'FromTape', 'Tape', 'ToTape6']],
  ['a search in descriptions too', 'Tape', 'console', ['apiColypse']],
  ['a search without hits', 'Tape', 'zzz', []],
])('lists %s', (_, category, search, want) => {
  expect(listedRows(table, category, search).map((r) => r.name)).toEqual(want);
});

it('lists at most the first 80 hits in table order', () => {
  const many = tableRows(Array.from({ length: 100 }, (_, i) => row(`Echo${String(i).padStart(3, '0')}`, 'Ambience')));
  const hits = listedRows(many, 'Tape', 'echo');
  expect(hits).toHaveLength(SEARCH_LIMIT);
  expect(hits.map((r) => r.name)).toEqual(many.slice(0, SEARCH_LIMIT).map((r) => r.name));
});

it.each([
  ['the algorithm\'s own category', 'Air', 'Tape', 'Brightness'],
  ['the chosen one for a name the table lacks', 'Unknown9', 'Tape', 'Tape'],
  ['the first one when none is chosen yet', 'Unknown9', null, 'Ambience'],
])('category shown: %s', (_, current, chosen, want) => {
  expect(categoryFor(table, current, chosen)).toBe(want);
});

it('adds the algorithm the plug-in reports when the table lacks it', () => {
  expect(withReported(table, 'Air')).toBe(table);
  expect(withReported(table, '')).toBe(table);
  const more = withReported(table, 'Fussy');
  expect(more.find((r) => r.name === 'Fussy')).toEqual(row('Fussy', '', ''));
  expect(more).toHaveLength(table.length + 1);
});

it('carries the plug-in\'s names in picker order and the known groups', () => {
  const names = ALGORITHMS.map((r) => r.name);
  expect(new Set(names).size).toBe(names.length);
  for (const n of ['ADT', 'BrightAmbience2', 'Console5Buss', 'XNotch', 'kCathedral', 'uLawEncode']) expect(names).toContain(n);
  const lower = names.map((n) => n.toLowerCase());
  expect(lower).toEqual(lower.slice().sort((a, b) => a.localeCompare(b)));
  expect(CATEGORIES.map(([c]) => c)).toEqual(CATEGORIES.map(([c]) => c).sort());
  expect(CATEGORIES.reduce((n, [, k]) => n + k, 0)).toBe(533);
});
