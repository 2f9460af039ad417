// The analyser overlay's arithmetic: bar heights from band levels and the
// per-band peak hold.

export const RTA_POLL_MS = 50;
export const RTA_FLOOR = -78;
export const RTA_TOP = -6;
export const HOLD_MS = 1500;

// Height in % of the track for a level in dB (-78 … -6 dB fill 0 … 100 %).
export function rtaHeight(db) {
  const h = ((db - RTA_FLOOR) / (RTA_TOP - RTA_FLOOR)) * 100;
  return Math.min(100, Math.max(0, Number.isFinite(h) ? h : 0));
}

// Peak hold per band: a level at or above the held one takes its place and
// restarts its time; after HOLD_MS without a new peak the held value falls
// 1 dB per answer, never below the current level.
export function createPeakHold() {
  let held = [];
  let since = [];
  return {
    update(levels, now) {
      held = levels.map((v, i) => {
        const h = held[i];
        if (h === undefined || v >= h) {
          since[i] = now;
          return v;
        }
        return now - since[i] > HOLD_MS ? Math.max(v, h - 1) : h;
      });
      since = since.slice(0, levels.length);
      return held;
    },
  };
}
