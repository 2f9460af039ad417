// The algorithm picker's list: rows {name, category, description} grouped
// by category (alphabetical) and by name within a category (letter case
// ignored), searched by name and description.
import { ALGORITHM_NAMES, CATEGORIES } from './table.js';

export const AIRWINDOWS_ID = 'com.airwindows.consolidated';
export const SEARCH_LIMIT = 80;

const byName = (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || (a.name < b.name ? -1 : 1);
const categoryRank = new Map(CATEGORIES.map(([c], i) => [c, i]));
const rank = (c) => categoryRank.get(c) ?? (c ? CATEGORIES.length : -1);

// Rows in table order: uncategorised first, then the categories in order.
export function tableRows(rows) {
  return rows.slice().sort((a, b) => rank(a.category) - rank(b.category) || a.category.localeCompare(b.category) || byName(a, b));
}

export const ALGORITHMS = tableRows(ALGORITHM_NAMES.map((name) => ({ name, category: '', description: '' })));

// The categories that hold rows, in table order.
export function rowCategories(rows) {
  return [...new Set(rows.map((r) => r.category).filter(Boolean))].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

// The table completed by the algorithm the plug-in reports: a name the
// table lacks is listed too (without category), so the plug-in's own
// algorithms can be chosen again.
export function withReported(rows, name) {
  if (!name || rows.some((r) => r.name === name)) return rows;
  return tableRows([...rows, { name, category: '', description: '' }]);
}

// The category to show for the current algorithm: its own; for a name not
// in the table the chosen one, or the first one when none is chosen yet.
export function categoryFor(rows, current, chosen) {
  const row = rows.find((r) => r.name === current);
  if (row) return row.category;
  return chosen ?? rowCategories(rows)[0] ?? '';
}

// The rows the picker lists: with a search text (trimmed, case ignored)
// those whose name or description holds it, at most SEARCH_LIMIT in table
// order; otherwise the rows of the category.
export function listedRows(rows, category, search) {
  const q = search.trim().toLowerCase();
  if (!q) return rows.filter((r) => r.category === category);
  const hits = rows.filter((r) => r.name.toLowerCase().includes(q) || r.description.toLowerCase().includes(q));
  return hits.slice(0, SEARCH_LIMIT);
}
