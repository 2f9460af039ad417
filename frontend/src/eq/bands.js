// The graphic equaliser's modes, band tables and gain arithmetic shared by
// the strip section and the editor.

export const MODES = [
  [0, 'EQ OFF'],
  [1, '2-BAND'],
  [2, '3-BAND'],
  [3, '11-BAND'],
  [4, '31-BAND'],
];

export const MAX_GAIN = 12;

export const BANDS_11 = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 20000];
export const LABELS_11 = ['32', '64', '125', '250', '500', '1k', '2k', '4k', '8k', '16k', '20k'];
export const BANDS_31 = [
  20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
  3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000,
];
export const LABELS_31 = [
  '20', '25', '31', '40', '50', '63', '80', '100', '125', '160', '200', '250', '315', '400', '500', '630', '800',
  '1k', '1.2k', '1.6k', '2k', '2.5k', '3.1k', '4k', '5k', '6.3k', '8k', '10k', '12k', '16k', '20k',
];

// Band count of a mode that has an editor (11 or 31), else 0.
export function bandCount(mode) {
  return mode === 3 ? 11 : mode === 4 ? 31 : 0;
}

export function bandTable(count) {
  return count === 31 ? { freqs: BANDS_31, labels: LABELS_31 } : { freqs: BANDS_11, labels: LABELS_11 };
}

// Exactly n gains: missing entries read 0 dB.
export function fitGains(gains, n) {
  const out = new Array(n).fill(0);
  for (let i = 0; i < n && i < (gains?.length ?? 0); i++) out[i] = Number(gains[i]) || 0;
  return out;
}

const round1 = (v) => Math.round(v * 10) / 10;

// The curve through (freqs, gains), read at f: linear over log frequency
// between neighbours, the end gains beyond the ends.
function curveAt(freqs, gains, f) {
  if (f <= freqs[0]) return gains[0];
  const last = freqs.length - 1;
  if (f >= freqs[last]) return gains[last];
  let i = 1;
  while (freqs[i] < f) i++;
  const lo = Math.log(freqs[i - 1]);
  const u = (Math.log(f) - lo) / (Math.log(freqs[i]) - lo);
  return gains[i - 1] + u * (gains[i] - gains[i - 1]);
}

// Gains of the same curve on the other band table (11 <-> 31), 0.1 dB steps.
export function convertGains(gains, from, to) {
  const src = bandTable(from).freqs;
  const g = fitGains(gains, from);
  return bandTable(to).freqs.map((f) => round1(curveAt(src, g, f)) + 0);
}

// The fields of a mode change: 11 <-> 31 bands convert the gains first,
// every other change keeps them.
export function modeChange(mode, gains, next) {
  if ((mode === 3 && next === 4) || (mode === 4 && next === 3)) {
    return { eqMode: next, eqGains: convertGains(gains, bandCount(mode), bandCount(next)) };
  }
  return { eqMode: next, eqGains: gains };
}

// "0", else sign and one decimal.
export function gainText(g) {
  const v = round1(Number(g) || 0);
  if (v === 0) return '0';
  return `${v > 0 ? '+' : ''}${v.toFixed(1)}`;
}

// Knob read-out: always sign and one decimal.
export function knobText(g) {
  return `${g >= 0 ? '+' : ''}${g.toFixed(1)}`;
}

const clampGain = (v) => Math.min(MAX_GAIN, Math.max(-MAX_GAIN, v));

// A band dragged from startY to y: 110 px of travel are 12 dB, in 0.5 dB steps.
export const DRAG_PX = 110;
export function dragGain(start, startY, y) {
  return Math.round(clampGain(start + ((startY - y) / DRAG_PX) * MAX_GAIN) * 2) / 2 + 0;
}

// One band changed: the whole list, n long.
export function withBand(gains, n, i, g) {
  const out = fitGains(gains, n);
  out[i] = g;
  return out;
}

// A preview bar: its height in % of the box (half the box is 12 dB) and
// whether it goes up from the centre; non-negative gains show at least 2 %.
export function previewBar(g) {
  const h = (Math.abs(clampGain(g)) / MAX_GAIN) * 50;
  return g >= 0 ? { up: true, height: Math.max(2, h) } : { up: false, height: h };
}
