// The numbers behind the meters: segment counts, hold, loudness colour and
// read-outs. Pure functions; the meter components only write classes.

export const SEGMENTS = 20;
export const HOLD_MS = 1500;
export const FALL_MS = 60;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const finite = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// Lit segments of the peak meter (-60 … 0 dBFS).
export function peakSegments(dB) {
  return clamp(Math.round(((finite(dB, -120) + 60) / 60) * SEGMENTS), 0, SEGMENTS);
}

// Lit segments of the loudness meter (-40 … -6 LUFS, momentary).
export function loudSegments(m) {
  return clamp(Math.round(((finite(m, -120) + 40) / 34) * SEGMENTS), 0, SEGMENTS);
}

// The segment (1-based count) the target marker sits at.
export function targetSegment(target) {
  return Math.round(((target + 40) / 34) * SEGMENTS);
}

// Moves a hold {seg, since} to time `now` for `n` lit segments: a new high
// holds 1.5 s, then falls one segment per 60 ms. Answers a new hold.
export function stepHold(hold, n, now) {
  if (n >= hold.seg) return { seg: n, since: now };
  let { seg, since } = hold;
  while (seg > n && now - since > HOLD_MS) {
    seg--;
    since += FALL_MS;
  }
  return seg === hold.seg && since === hold.since ? hold : { seg, since };
}

// Colour of peak segment i (0-based from the bottom).
export function segmentColour(i) {
  if (i >= 18) return 'red';
  if (i >= 14) return 'yellow';
  return 'green';
}

// State of segment i: "on", "hold" or "" (off).
export function segmentState(i, n, holdSeg) {
  if (i < n) return 'on';
  if (holdSeg > 0 && i === holdSeg - 1) return 'hold';
  return '';
}

// Colour class of the short-term loudness against the target, or "".
export function loudnessClass(s, target) {
  if (!(typeof s === 'number' && s > -100)) return '';
  const g = s - target;
  if (Math.abs(g) <= 1) return 'ok';
  if (Math.abs(g) <= 3) return 'near';
  return g > 0 ? 'hot' : 'low';
}

// A loudness value: "—" when absent or at/below -100, else one decimal.
export function loudValue(v) {
  return typeof v === 'number' && Number.isFinite(v) && v > -100 ? v.toFixed(1) : '—';
}

export function lraValue(v) {
  return typeof v === 'number' && v > 0 ? v.toFixed(1) : '—';
}

// Measured time: 0:00 below a second, m:ss below an hour, then h:mm:ss.
export function measuredTime(sec) {
  const total = Math.floor(finite(sec, 0));
  if (total < 1) return '0:00';
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// Gain-reduction read-out.
export function gainReductionText(dB) {
  const r = Math.round(finite(dB, 0) * 10) / 10;
  return r > 0.1 ? `−${r.toFixed(1)} dB` : '—';
}

// Mini mixer bar: the level rounded to whole dB, its width in % and colour.
export function miniBar(dB) {
  const level = Math.round(finite(dB, -120));
  const width = clamp(((level + 60) / 60) * 100, 0, 100);
  const colour = level > -6 ? 'red' : level > -18 ? 'yellow' : 'green';
  return { level, width, colour };
}

// Buffer latency read-out: frames / 48 with one decimal.
export function bufferMs(frames) {
  return `${(frames / 48).toFixed(1)} ms`;
}
