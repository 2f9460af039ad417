import { describe, expect, it } from 'vitest';
import {
  bufferMs, gainReductionText, loudnessClass, loudSegments, lraValue, loudValue, measuredTime, miniBar,
  peakSegments, segmentColour, segmentState, stepHold, targetSegment,
} from './meter-math.js';

describe('peak meter', () => {
  it.each([
    [-120, 0], [-60, 0], [0, 20], [6, 20], [-3, 19], [-30, 10], [NaN, 0], [undefined, 0],
  ])('%s dBFS lights %i segments', (dB, n) => expect(peakSegments(dB)).toBe(n));

  it('colours segments green, then yellow from 14, red from 18', () => {
    expect(Array.from({ length: 20 }, (_, i) => segmentColour(i)).join(' ')).toBe(
      `${'green '.repeat(14)}${'yellow '.repeat(4)}red red`,
    );
  });

  it.each([
    ['below the level', 3, 5, 0, 'on'],
    ['the held segment', 17, 5, 18, 'hold'],
    ['above the hold', 18, 5, 18, ''],
    ['no hold at 0', 0, 0, 0, ''],
  ])('segment state: %s', (_, i, n, hold, state) => expect(segmentState(i, n, hold)).toBe(state));

  it('holds a peak at 18 for 1.5 s of silence, then falls one segment per 60 ms', () => {
    let h = stepHold({ seg: 0, since: 0 }, 18, 1000);
    const at = (ms) => (h = stepHold(h, 0, 1000 + ms)).seg;
    expect([at(100), at(1500)]).toEqual([18, 18]);
    expect(at(1501)).toBe(17);
    expect(at(1561)).toBe(16);
    expect(at(1561 + 60 * 5)).toBe(11);
    expect(at(10000)).toBe(0);
  });

  it('a new high restarts the hold', () => {
    const h = stepHold({ seg: 12, since: 0 }, 12, 5000);
    expect(h).toEqual({ seg: 12, since: 5000 });
  });
});

describe('loudness meter', () => {
  it.each([
    [-17.2, 'ok'], [-15.5, 'near'], [-13, 'hot'], [-25, 'low'], [-18, 'ok'], [-21, 'near'], [-120, ''], [undefined, ''],
  ])('short-term %s against -18 is %j', (s, cls) => expect(loudnessClass(s, -18)).toBe(cls));

  it.each([[3725, '1:02:05'], [59, '0:59'], [0.5, '0:00'], [60, '1:00'], [3600, '1:00:00']])(
    '%s s show %s', (sec, text) => expect(measuredTime(sec)).toBe(text));

  it('lights segments over -40 … -6 LUFS and places the target', () => {
    expect([loudSegments(-120), loudSegments(-40), loudSegments(-6), loudSegments(-23)]).toEqual([0, 0, 20, 10]);
    expect([targetSegment(-18), targetSegment(-23), targetSegment(-14)]).toEqual([13, 10, 15]);
  });

  it.each([
    [loudValue, -120, '—'], [loudValue, -100, '—'], [loudValue, -18.04, '-18.0'], [loudValue, undefined, '—'],
    [lraValue, 0, '—'], [lraValue, 6.25, '6.3'],
  ])('%o(%s) reads %s', (fn, v, text) => expect(fn(v)).toBe(text));
});

describe('read-outs', () => {
  it.each([[0, '—'], [0.1, '—'], [0.14, '—'], [0.15, '−0.2 dB'], [3.04, '−3.0 dB'], [NaN, '—']])(
    'gain reduction %s reads %s', (dB, text) => expect(gainReductionText(dB)).toBe(text));

  it.each([[256, '5.3 ms'], [2048, '42.7 ms'], [512, '10.7 ms']])('buffer %i shows %s', (f, text) =>
    expect(bufferMs(f)).toBe(text));

  it.each([
    [-10.4, { level: -10, width: (50 / 60) * 100, colour: 'yellow' }],
    [-5, { level: -5, width: (55 / 60) * 100, colour: 'red' }],
    [-60, { level: -60, width: 0, colour: 'green' }],
    [-120, { level: -120, width: 0, colour: 'green' }],
    [3, { level: 3, width: 100, colour: 'red' }],
  ])('mini bar at %s dB', (dB, bar) => {
    const b = miniBar(dB);
    expect({ ...b, width: Number(b.width.toFixed(6)) }).toEqual({ ...bar, width: Number(bar.width.toFixed(6)) });
  });
});
