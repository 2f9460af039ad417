// The parametric equaliser's graph geometry, filter records and the limits
// of its fields.

export const GRAPH_W = 720;
export const GRAPH_H = 260;
export const F_MIN = 20;
export const F_MAX = 20000;
export const DB_TOP = 15;
export const DB_BOTTOM = -27;
export const CURVE_MIN = -30;
export const CURVE_MAX = 18;
export const MAX_FILTERS = 20;

export const TYPES = ['PK', 'LS', 'HS', 'HP', 'LP', 'NO'];
export const COLOURS = [
  '#ff9933', '#4db3e6', '#4de666', '#e6b333', '#a64de6', '#4de6d9', '#e6784d', '#e64da6', '#b3e64d', '#4d66e6',
];
export const GRID_DB = [12, 6, 0, -6, -12, -18, -24];
export const GRID_HZ = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

const LOG_SPAN = Math.log(F_MAX / F_MIN);

export const xOf = (f) => (Math.log(f / F_MIN) / LOG_SPAN) * GRAPH_W;
export const yOf = (db) => ((DB_TOP - db) / (DB_TOP - DB_BOTTOM)) * GRAPH_H;
export const freqAt = (x) => F_MIN * Math.exp((x / GRAPH_W) * LOG_SPAN);
export const dbAt = (y) => DB_TOP - (y / GRAPH_H) * (DB_TOP - DB_BOTTOM);

// The 240 frequencies the response is asked for: 20 Hz … 20 kHz, log spaced.
export const RESPONSE_FREQS = Array.from({ length: 240 }, (_, i) => F_MIN * 1000 ** (i / 239));

// Grid label: below 1 kHz the rounded value; from 1 kHz in k, two decimals
// below 10 kHz and one from there on.
export function hzLabel(f) {
  if (f < 1000) return String(Math.round(f));
  return `${(f / 1000).toFixed(f < 10000 ? 2 : 1)}k`;
}

export const colourOf = (i) => COLOURS[i % COLOURS.length];
export const newFilter = () => ({ on: true, type: 'PK', freq: 1000, gain: 0, q: 1.41 });
export const usesGain = (type) => type === 'PK' || type === 'LS' || type === 'HS';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const roundTo = (v, step) => Math.round(v / step) * step;
const fixed = (v, digits) => Number(v.toFixed(digits)) + 0;

// Where a filter's point sits: its frequency (20 … 20 kHz) and, for the
// types with a gain, its gain, else 0 dB.
export function pointOf(f) {
  return { x: xOf(clamp(Number(f.freq) || 1000, F_MIN, F_MAX)), y: yOf(usesGain(f.type) ? Number(f.gain) || 0 : 0) };
}

// A point dragged to graph position (x, y): the fields it changes.
export function dragFields(type, x, y) {
  const freq = fixed(clamp(roundTo(freqAt(x), 0.1), F_MIN, F_MAX), 1);
  if (!usesGain(type)) return { freq };
  return { freq, gain: fixed(clamp(roundTo(dbAt(y), 0.1), -24, 12), 1) };
}

// Q after one wheel step: up multiplies by 1.1, down divides.
export function wheelQ(q, up) {
  const v = (Number(q) || 0.71) * (up ? 1.1 : 1 / 1.1);
  return fixed(clamp(v, 0.1, 40), 2);
}

// The table's fields: text typed -> value (not a number -> the default).
function field(text, def, lo, hi) {
  const v = Number.parseFloat(text);
  return clamp(Number.isFinite(v) ? v : def, lo, hi);
}
export const hzField = (text) => field(text, 1000, 10, 21000);
export const dbField = (text) => field(text, 0, -24, 12);
export const qField = (text) => field(text, 0.71, 0.1, 40);

// Displayed Q: a filter without one shows 0.71.
export const qOf = (f) => (Number(f.q) > 0 ? Number(f.q) : 0.71);

// The response line's points in graph units, values clamped to the graph's
// curve range.
export function curvePath(values) {
  let d = '';
  for (let i = 0; i < values.length && i < RESPONSE_FREQS.length; i++) {
    const db = clamp(Number(values[i]) || 0, CURVE_MIN, CURVE_MAX);
    d += `${i ? 'L' : 'M'}${xOf(RESPONSE_FREQS[i]).toFixed(1)} ${yOf(db).toFixed(1)}`;
  }
  return d;
}

// An imported filter file: the fields for the bus and the status text.
export function importedFields(answer, t) {
  const filters = Array.isArray(answer.filters) ? answer.filters : [];
  let text = t('peq.imported', { n: filters.length, name: answer.name ?? '' });
  if (answer.skipped > 0) text += ` ${t('peq.skipped', { n: answer.skipped })}`;
  return { fields: { peqOn: true, peq: filters.slice(0, MAX_FILTERS), peqPreamp: Number(answer.preamp) || 0 }, text };
}
