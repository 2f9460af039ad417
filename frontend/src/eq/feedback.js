// Texts of the feedback suppressor's notches.

// "850", "2.5k", "12k": below 1 kHz rounded, then k with one decimal below
// 10 kHz and none from there on.
export function notchFreq(f) {
  if (f < 1000) return String(Math.round(f));
  return `${(f / 1000).toFixed(f < 10000 ? 1 : 0)}k`;
}

export function notchText(n) {
  return `${notchFreq(Number(n.freq) || 0)} ${Math.round(Number(n.depth) || 0)}dB`;
}
