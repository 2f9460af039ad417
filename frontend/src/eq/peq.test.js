import { describe, expect, it } from 'vitest';
import {
  GRAPH_H, GRAPH_W, MAX_FILTERS, RESPONSE_FREQS, curvePath, dbField, dragFields, hzField, hzLabel, importedFields,
  pointOf, qField, wheelQ, xOf, yOf,
} from './peq.js';

describe('graph geometry', () => {
  it.each([
    ['20 Hz at the left edge', () => xOf(20), 0],
    ['20 kHz at the right edge', () => xOf(20000), GRAPH_W],
    ['632 Hz in the middle', () => xOf(Math.sqrt(20 * 20000)), GRAPH_W / 2],
    ['+15 dB at the top', () => yOf(15), 0],
    ['-27 dB at the bottom', () => yOf(-27), GRAPH_H],
    ['0 dB', () => yOf(0), (15 / 42) * GRAPH_H],
  ])('%s', (_, fn, want) => expect(fn()).toBeCloseTo(want, 9));

  it('asks for 240 frequencies from 20 Hz to 20 kHz', () => {
    expect(RESPONSE_FREQS).toHaveLength(240);
    expect(RESPONSE_FREQS[0]).toBe(20);
    expect(RESPONSE_FREQS[239]).toBeCloseTo(20000, 6);
    expect(RESPONSE_FREQS[1] / RESPONSE_FREQS[0]).toBeCloseTo(1000 ** (1 / 239), 12);
  });

  it.each([
    [20, '20'],
    [500, '500'],
    [999.6, '1000'],
    [1000, '1.00k'],
    [5000, '5.00k'],
    [10000, '10.0k'],
    [20000, '20.0k'],
  ])('grid label of %d Hz is %s', (f, text) => expect(hzLabel(f)).toBe(text));

  it('clamps the curve to -30 … +18 dB', () => {
    const d = curvePath([40, -50]);
    expect(d).toBe(`M0.0 ${yOf(18).toFixed(1)}L${xOf(RESPONSE_FREQS[1]).toFixed(1)} ${yOf(-30).toFixed(1)}`);
  });
});

describe('points', () => {
  it.each([
    ['a peak sits at its frequency and gain', { type: 'PK', freq: 1000, gain: 6 }, { x: xOf(1000), y: yOf(6) }],
    ['a high-pass ignores its gain', { type: 'HP', freq: 80, gain: 9 }, { x: xOf(80), y: yOf(0) }],
    ['a frequency outside the graph is clamped', { type: 'LS', freq: 25000, gain: -3 }, { x: GRAPH_W, y: yOf(-3) }],
  ])('%s', (_, f, p) => {
    const got = pointOf(f);
    expect(got.x).toBeCloseTo(p.x, 9);
    expect(got.y).toBeCloseTo(p.y, 9);
  });

  it.each([
    ['a peak takes frequency and gain', 'PK', xOf(1000), yOf(6), { freq: 1000, gain: 6 }],
    ['a low-pass only its frequency', 'LP', xOf(5000), yOf(6), { freq: 5000 }],
    ['gain limited to +12', 'HS', xOf(100), -5, { freq: 100, gain: 12 }],
    ['gain limited to -24', 'PK', xOf(100), GRAPH_H + 50, { freq: 100, gain: -24 }],
    ['frequency limited to the graph', 'NO', -30, 0, { freq: 20 }],
  ])('drag: %s', (_, type, x, y, fields) => expect(dragFields(type, x, y)).toEqual(fields));

  it('rounds a dragged frequency to 0.1 Hz and gain to 0.1 dB', () => {
    const f = dragFields('PK', xOf(1234.5678), yOf(-3.456));
    expect(f).toEqual({ freq: 1234.6, gain: -3.5 });
  });

  it.each([
    [1, true, 1.1],
    [1, false, 0.91],
    [40, true, 40],
    [0.1, false, 0.1],
    [undefined, true, 0.78],
  ])('wheel on Q %d (up %s) gives %d', (q, up, want) => expect(wheelQ(q, up)).toBe(want));
});

describe('table fields', () => {
  it.each([
    ['Hz', hzField, 'abc', 1000],
    ['Hz', hzField, '5', 10],
    ['Hz', hzField, '30000', 21000],
    ['Hz', hzField, '440', 440],
    ['dB', dbField, '', 0],
    ['dB', dbField, '-30', -24],
    ['dB', dbField, '13', 12],
    ['Q', qField, 'x', 0.71],
    ['Q', qField, '0', 0.1],
    ['Q', qField, '99', 40],
  ])('%s field %s: %j -> %d', (_, parse, text, want) => expect(parse(text)).toBe(want));
});

describe('filter file import', () => {
  const t = (k, v = {}) => `${k}${JSON.stringify(v)}`;
  const filters = Array.from({ length: 25 }, (_, i) => ({ on: true, type: 'PK', freq: 100 + i, gain: 1, q: 1 }));
  it('keeps the first 20 filters, reports all read, switches on', () => {
    const { fields, text } = importedFields({ name: 'room.txt', filters, preamp: -4, skipped: 0 }, t);
    expect(fields.peq).toHaveLength(MAX_FILTERS);
    expect(fields.peq[19].freq).toBe(119);
    expect(fields).toMatchObject({ peqOn: true, peqPreamp: -4 });
    expect(text).toBe('peq.imported{"n":25,"name":"room.txt"}');
  });
  it('names skipped lines and takes a missing preamp as 0', () => {
    const { fields, text } = importedFields({ name: 'a.txt', filters: filters.slice(0, 2), skipped: 3 }, t);
    expect(fields.peqPreamp).toBe(0);
    expect(text).toBe('peq.imported{"n":2,"name":"a.txt"} peq.skipped{"n":3}');
  });
});
