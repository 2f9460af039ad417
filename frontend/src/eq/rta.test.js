import { describe, expect, it } from 'vitest';
import { createPeakHold, rtaHeight } from './rta.js';

describe('analyser bar height', () => {
  it.each([
    [-78, 0],
    [-6, 100],
    [-42, 50],
    [-90, 0],
    [0, 100],
    [Number.NaN, 0],
  ])('%d dB fills %d %%', (db, h) => expect(rtaHeight(db)).toBeCloseTo(h, 9));
});

describe('peak hold', () => {
  // Steps of [time ms, level] for one band, with the held value after each.
  it.each([
    ['a rising level is held at once', [[0, -40, -40], [50, -30, -30]]],
    ['a lower level keeps the peak for 1.5 s', [[0, -20, -20], [50, -50, -20], [1500, -50, -20]]],
    ['then it falls 1 dB per answer', [[0, -20, -20], [1550, -50, -21], [1600, -50, -22]]],
    ['never below the current level', [[0, -20, -20], [1600, -20.5, -20.5], [1650, -20.5, -20.5]]],
    ['a new peak restarts the time', [[0, -20, -20], [1000, -10, -10], [2000, -50, -10], [2600, -50, -11]]],
  ])('%s', (_, steps) => {
    const hold = createPeakHold();
    for (const [now, level, held] of steps) expect(hold.update([level], now)[0]).toBe(held);
  });
});
