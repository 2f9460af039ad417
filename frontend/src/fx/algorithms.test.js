import { expect, it } from 'vitest';
import fs from 'node:fs';
import {
  ALGORITHMS, SEARCH_LIMIT, categoryFor, listedRows, parseRegistry, registryRows, rowCategories, tableRows, withReported,
} from './algorithms.js';

const row = (name, category) => ({ name, category });
// A small table in the picker's order.
const table = tableRows([
  row('ToTape6', 'Tape'),
  row('Tape', 'Tape'),
  row('apiColypse', 'Saturation'),
  row('Air', 'Brightness'),
  row('FromTape', 'Tape'),
  row('TapeDelay2', 'Ambience'),
  row('ADT', 'Ambience'),
]);

it('orders rows by category, then name ignoring letter case', () => {
  expect(table.map((r) => r.name)).toEqual(['ADT', 'TapeDelay2', 'Air', 'apiColypse', 'FromTape', 'Tape', 'ToTape6']);
  expect(rowCategories(table)).toEqual(['Ambience', 'Brightness', 'Saturation', 'Tape']);
});

it.each([
  ['the rows of the category without a search', 'Tape', '', ['FromTape', 'Tape', 'ToTape6']],
  ['a search across categories, case ignored', 'Air', '  TAPE ', ['TapeDelay2', 'FromTape', 'Tape', 'ToTape6']],
  ['a search in category names too', 'Tape', 'satur', ['apiColypse']],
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
  expect(more.find((r) => r.name === 'Fussy')).toEqual(row('Fussy', ''));
  expect(more).toHaveLength(table.length + 1);
});

it('reads the registry: comments skipped, names the plug-in knows but the registry lacks are Unclassified', () => {
  const registry = parseRegistry('# name\tcategory\nADT\tAmbience\nAir\tBrightness\n\nGone\tTape\n');
  expect([...registry]).toEqual([['ADT', 'Ambience'], ['Air', 'Brightness'], ['Gone', 'Tape']]);
  expect(registryRows(['Air', 'Zoom', 'ADT'], registry)).toEqual([row('ADT', 'Ambience'), row('Air', 'Brightness'), row('Zoom', 'Unclassified')]);
});

// The table the page ships, against the registry file it is built from.
it('the shipped table: every registry category, the plug-in\'s names once each, in picker order', () => {
  const file = fs.readFileSync(new URL('./airwindows-categories.tsv', import.meta.url), 'utf8');
  const fileCategories = new Set(parseRegistry(file).values());
  expect(fileCategories.size).toBeGreaterThan(20);
  const categories = rowCategories(ALGORITHMS);
  expect(categories).toEqual([...fileCategories].sort((a, b) => a.localeCompare(b)));
  const names = ALGORITHMS.map((r) => r.name);
  expect(new Set(names).size).toBe(names.length);
  for (const n of ['ADT', 'BrightAmbience2', 'Console5Buss', 'XNotch', 'kCathedral', 'uLawEncode']) expect(names).toContain(n);
  expect(ALGORITHMS.find((r) => r.name === 'Console7Buss')?.category).toBe('Consoles');
  for (const c of categories) {
    const inside = ALGORITHMS.filter((r) => r.category === c).map((r) => r.name.toLowerCase());
    expect(inside, c).toEqual(inside.slice().sort((a, b) => a.localeCompare(b)));
  }
  const tape = new Set(listedRows(ALGORITHMS, 'Ambience', 'tape').map((r) => r.category));
  expect(tape.size, [...tape].join(', ')).toBeGreaterThanOrEqual(3);
});
