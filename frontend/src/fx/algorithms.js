// The algorithm picker's list: rows {name, category} grouped by category
// (alphabetical) and by name within a category (letter case ignored),
// searched by name and category. Categories come from the plug-in
// project's published registry; a name it lacks is "Unclassified".
import { ALGORITHM_NAMES } from './table.js';
import REGISTRY from './airwindows-categories.tsv?raw';

export const AIRWINDOWS_ID = 'com.airwindows.consolidated';
export const SEARCH_LIMIT = 80;
export const UNCLASSIFIED = 'Unclassified';

const byName = (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || (a.name < b.name ? -1 : 1);
// Rows without a category (an algorithm only the plug-in reports) first.
const byCategory = (a, b) => (a === b ? 0 : !a ? -1 : !b ? 1 : a.localeCompare(b));

// name -> category of a registry text: one "name<TAB>category" a line,
// "#" lines are comments.
export function parseRegistry(text) {
  const out = new Map();
  for (const line of text.split('\n')) {
    if (line.startsWith('#')) continue;
    const [name, category] = line.split('\t').map((s) => s?.trim());
    if (name && category) out.set(name, category);
  }
  return out;
}

// Rows in table order: by category, then by name.
export function tableRows(rows) {
  return rows.slice().sort((a, b) => byCategory(a.category, b.category) || byName(a, b));
}

// The picker's rows: every name the plug-in knows in its registry category.
export function registryRows(names, registry) {
  return tableRows(names.map((name) => ({ name, category: registry.get(name) ?? UNCLASSIFIED })));
}

export const ALGORITHMS = registryRows(ALGORITHM_NAMES, parseRegistry(REGISTRY));

// The categories that hold rows, in table order.
export function rowCategories(rows) {
  return [...new Set(rows.map((r) => r.category).filter(Boolean))].sort(byCategory);
}

// The table completed by the algorithm the plug-in reports: a name the
// table lacks is listed too (without category), so the plug-in's own
// algorithms can be chosen again.
export function withReported(rows, name) {
  if (!name || rows.some((r) => r.name === name)) return rows;
  return tableRows([...rows, { name, category: '' }]);
}

// The category to show for the current algorithm: its own; for a name not
// in the table the chosen one, or the first one when none is chosen yet.
export function categoryFor(rows, current, chosen) {
  const row = rows.find((r) => r.name === current);
  if (row) return row.category;
  return chosen ?? rowCategories(rows)[0] ?? '';
}

// The rows the picker lists: with a search text (trimmed, case ignored)
// those whose name or category holds it, at most SEARCH_LIMIT in table
// order; otherwise the rows of the category.
export function listedRows(rows, category, search) {
  const q = search.trim().toLowerCase();
  if (!q) return rows.filter((r) => r.category === category);
  const hits = rows.filter((r) => r.name.toLowerCase().includes(q) || r.category.toLowerCase().includes(q));
  return hits.slice(0, SEARCH_LIMIT);
}
