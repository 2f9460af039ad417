import { describe, expect, it } from 'vitest';
import { createPageStore } from '../store/page-store.js';
import { newBus } from '../store/records.js';
import { alignResult, delayToApply, keepChoice, micChoices, referenceChoices, resultText } from './align.js';

const t = (k, v) => (v ? `${k}${JSON.stringify(v)}` : k);
const result = (deltaMS, over = {}) => ({ refMS: 3.2, targetMS: 3.2 + deltaMS, deltaMS, spreadMS: 0.3, quality: 12.5, ...over });

describe('reference and microphone choices', () => {
  const outputs = [{ id: 'dev-a', name: 'Mains' }, { id: 'dev-b', name: 'Fill' }];
  const buses = [
    newBus(0, { deviceId: 'dev-a', deviceName: 'Mains L/R' }),
    newBus(1, { deviceId: '' }), // the system default output
    newBus(2, { deviceId: 'none' }),
    newBus(3, { deviceId: 'dev-b' }), // no saved name: the list's
    newBus(4, { deviceId: 'gone' }), // neither: the default output's text
  ];

  it.each([
    ['bus 3 aligns against the others on a device', 3, [[0, 'BUS 1 — Mains L/R'], [4, 'BUS 5 — opt.defaultOut']]],
    ['bus 0 aligns against the others on a device', 0, [[3, 'BUS 4 — Fill'], [4, 'BUS 5 — opt.defaultOut']]],
    ['a bus without a device still has references', 1, [[0, 'BUS 1 — Mains L/R'], [3, 'BUS 4 — Fill'], [4, 'BUS 5 — opt.defaultOut']]],
  ])('%s', (_, target, want) => {
    expect(referenceChoices(buses, target, outputs, t).map((c) => [c.value, c.label])).toEqual(want);
  });

  it('offers every channel, unnamed ones by id', () => {
    expect(micChoices([{ id: 4, name: 'Meas' }, { id: 9, name: '' }])).toEqual([
      { value: 4, label: 'Meas' },
      { value: 9, label: 'CH 9' },
    ]);
  });

  it.each([
    ['keeps a choice still offered', 9, [4, 9], 9],
    ['falls back to the first when it went away', 5, [4, 9], 4],
    ['starts on the first', null, [4, 9], 4],
    ['has none without choices', 4, [], null],
  ])('%s', (_, current, values, want) => {
    expect(keepChoice(current, values.map((value) => ({ value })))).toBe(want);
  });
});

describe('the measurement answer', () => {
  it.each([
    ['a full result', result(12.1), result(12.1)],
    ['numbers as text', { refMS: '1', targetMS: '2', deltaMS: '1', spreadMS: '0', quality: '9' }, { refMS: 1, targetMS: 2, deltaMS: 1, spreadMS: 0, quality: 9 }],
    ['a missing key', { refMS: 1, targetMS: 2, deltaMS: 1, spreadMS: 0 }, null],
    ['a null value', result(1, { spreadMS: null }), null],
    ['not finite', result(1, { deltaMS: 'NaN' }), null],
    ['no answer', null, null],
  ])('%s', (_, answer, want) => {
    expect(alignResult(answer)).toEqual(want);
  });

  // The target arriving later delays the reference, earlier the target.
  it.each([
    ['target later', 12.1, 'align.planRef{"bus":"BUS 1","ms":"12.1"}'],
    ['target earlier', -7.6, 'align.planRef{"bus":"BUS 3","ms":"7.6"}'],
    ['together', 0, 'align.planNone'],
  ])('the plan when the %s', (_, delta, plan) => {
    const shown = resultText(result(delta), 0, 2, t);
    expect(shown.plan).toBe(plan);
    expect(shown.delta).toBe(`Δ ${delta.toFixed(1)} ms`);
  });

  it('shows both arrivals, the spread and the rounded quality', () => {
    const shown = resultText({ refMS: 3.2, targetMS: 15, deltaMS: 11.8, spreadMS: 0.3, quality: 12.5 }, 0, 2, t);
    expect(shown.arrivals).toBe('BUS 1: 3.2 ms · BUS 3: 15.0 ms');
    expect(shown.spread).toBe('(±0.3 ms, Q 13)');
    expect(shown.unsure).toBe(false);
  });

  it.each([
    ['takes agreeing within the difference', 12.1, 0.4, false],
    ['takes spread wider than the difference', -4.8, 13.9, true],
    ['together, every take alike', 0, 0, false],
  ])('marks %s', (_, deltaMS, spreadMS, unsure) => {
    expect(resultText(result(deltaMS, { spreadMS }), 0, 2, t).unsure).toBe(unsure);
  });
});

describe('applying the delay', () => {
  const buses = [newBus(0, { delayMS: 990 }), newBus(2, { delayMS: 20 })];

  it.each([
    ['adds to the reference and stops at 1000 ms', 12.4, { index: 0, delayMS: 1000 }],
    ['adds a negative delta to the target, rounded', -7.6, { index: 2, delayMS: 28 }],
    ['rounds half a millisecond up', -0.5, { index: 2, delayMS: 21 }],
    ['changes nothing when both arrive together', 0, null],
  ])('%s', (_, delta, want) => {
    expect(delayToApply(result(delta), buses, 0, 2)).toEqual(want);
  });

  it('sends the whole bus record with the new delay', () => {
    const calls = [];
    const store = createPageStore({
      call: (...c) => calls.push(c) && Promise.resolve(null),
      timers: { setTimeout: () => 0, clearTimeout() {} },
    });
    store.setBuses([newBus(0, { delayMS: 990, faderDB: -3 }), newBus(1)]);
    const d = delayToApply(result(12.4), store.get().buses, 0, 1);
    store.changeBus(d.index, { delayMS: d.delayMS });
    const [op, rec] = calls.at(-1);
    expect(op).toBe('SetBus');
    expect(rec).toMatchObject({ index: 0, delayMS: 1000, faderDB: -3, name: 'Bus 1' });
  });
});
