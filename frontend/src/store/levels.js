// LevelStore: the latest answer of Levels with a subscriber list. Meters
// subscribe and draw from it themselves, outside React, so a level update
// re-renders no component.

export const EMPTY_LEVELS = Object.freeze({
  channels: {},
  buses: [],
  gainRed: [],
  loud: {},
  cue: -120,
  cueGR: 0,
});

export function createLevelStore() {
  let snapshot = EMPTY_LEVELS;
  const subscribers = new Set();
  return {
    get: () => snapshot,
    // Replaces the whole snapshot and calls every subscriber at once.
    set(next) {
      snapshot = next;
      for (const fn of subscribers) {
        try {
          fn(next);
        } catch (e) {
          console.error(e);
        }
      }
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
}

const dB = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : -120);

// A strip's level in a snapshot: kind "ch" (id = channel id), "bus" (id =
// bus index) or "cue"; -120 when absent.
export function stripLevel(snap, kind, id) {
  if (kind === 'ch') return dB(snap.channels?.[String(id)]);
  if (kind === 'bus') return dB(snap.buses?.[id]);
  return dB(snap.cue);
}

// The loudness reading of a strip ("ch:3", "bus:0"), or undefined.
export function loudReading(snap, kind, id) {
  return snap.loud?.[`${kind}:${id}`];
}

// The part of a levels answer the page keeps in its own state.
export function levelSummary(answer) {
  return {
    loops: answer.loops ?? {},
    busLoop: answer.busLoop ?? 0,
    drops: answer.drops ?? 0,
    underruns: answer.underruns ?? 0,
  };
}
