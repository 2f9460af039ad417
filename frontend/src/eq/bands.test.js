import { describe, expect, it } from 'vitest';
import { convertGains, dragGain, fitGains, gainText, modeChange, previewBar, withBand } from './bands.js';

const at = (list, i) => list[i];
const BAND_31 = { 500: 14, 800: 16, 1000: 17, 1250: 18, 2000: 20 };

describe('11 <-> 31 band conversion', () => {
  const peak = withBand([], 11, 5, 6); // +6 at 1 kHz
  it.each([
    [1000, 6],
    [800, 4.1], // interpolated over log frequency from 500 Hz (0) to 1 kHz (+6)
    [1250, 4.1],
    [500, 0],
    [2000, 0],
  ])('+6 dB at 1 kHz on 11 bands reads %d Hz as %d dB on 31', (f, db) => {
    expect(at(modeChange(3, peak, 4).eqGains, BAND_31[f])).toBe(db);
  });
  it.each([
    ['below the first point its gain', [7, ...new Array(10).fill(0)], 0, 7],
    ['above the last point its gain', [...new Array(10).fill(0), -5], 30, -5],
  ])('ends: %s', (_, gains, band, db) => expect(convertGains(gains, 11, 31)[band]).toBe(db));
  it('31 to 11 reads the curve at the 11 frequencies', () => {
    const g = convertGains(withBand([], 31, 17, -9), 31, 11);
    expect(g).toHaveLength(11);
    expect(g[5]).toBe(-9); // 1 kHz
    expect(g[4]).toBe(0); // 500 Hz: two bands away, outside the peak
  });
  it.each([
    [0, 3],
    [3, 1],
    [4, 0],
    [1, 2],
  ])('mode %d -> %d keeps the gains as they are', (from, to) => {
    const gains = [1, 2, 3];
    expect(modeChange(from, gains, to)).toEqual({ eqMode: to, eqGains: gains });
  });
});

describe('band drag', () => {
  it.each([
    ['55 px up from 0', 0, 55, 6],
    ['56 px up rounds to 0.5 dB steps', 0, 56, 6],
    ['beyond 110 px stays at +12', 0, 200, 12],
    ['down from +3', 3, -110, -9],
    ['beyond the bottom stays at -12', -6, -300, -12],
    ['no travel', 2.5, 0, 2.5],
  ])('%s', (_, start, up, want) => expect(dragGain(start, 500, 500 - up)).toBe(want));
});

describe('texts and lists', () => {
  it.each([
    [0, '0'],
    [-0.04, '0'],
    [6, '+6.0'],
    [-2.55, '-2.5'],
    [0.25, '+0.3'],
  ])('gain %d reads %s', (g, text) => expect(gainText(g)).toBe(text));
  it('fills missing gains with 0 and cuts extra ones', () => {
    expect(fitGains([1, 'x'], 3)).toEqual([1, 0, 0]);
    expect(fitGains(new Array(31).fill(2), 11)).toHaveLength(11);
    expect(fitGains(undefined, 2)).toEqual([0, 0]);
  });
  it.each([
    ['0 dB shows 2 % above the centre', 0, { up: true, height: 2 }],
    ['+12 dB fills the upper half', 12, { up: true, height: 50 }],
    ['-6 dB a quarter below', -6, { up: false, height: 25 }],
    ['beyond the range is clamped', -20, { up: false, height: 50 }],
  ])('preview bar: %s', (_, g, bar) => expect(previewBar(g)).toEqual(bar));
});
