import { describe, expect, it, vi } from 'vitest';
import {
  INSTALL, chooseSlot, createTextAsker, openAfterRemoval, paramStep, paramText, shownParams, slotValue, splitValue, withParam,
} from './chain.js';

const gain = { path: '/clap/test.clap', id: 'sorv.test.gain', name: 'Test Gain', vendor: 'Sorv Tests' };
const noop = { path: '/clap/test.clap', id: 'sorv.test.noop', name: 'Test Noop', vendor: 'Sorv Tests' };
const delay = { path: '/clap/a|b/delay.clap', id: 'x.delay', name: '', vendor: 'X' };
const plugins = [gain, noop, delay];
const slot = (p, params = {}) => ({ path: p.path, id: p.id, name: p.name || p.id, params });
const three = [slot(gain), slot(noop), slot(gain, { 1: 0.5 })];

describe('chooseSlot', () => {
  // [what, chain, slot, value, answer of the application, expected chain (null: unchanged), removed, asked]
  const cases = [
    ['appending a plug-in', [], 0, `${gain.path}|${gain.id}`, '', [slot(gain)], -1, [0, gain.path, gain.id]],
    ['replacing a slot starts with empty params', three, 2, `${noop.path}|${noop.id}`, '',
      [three[0], three[1], slot(noop)], -1, [2, noop.path, noop.id]],
    ['a path holding "|" splits at the last one; no name shows the id', [], 0, `${delay.path}|${delay.id}`, '',
      [{ path: delay.path, id: delay.id, name: 'x.delay', params: {} }], -1, [0, delay.path, delay.id]],
    ['removing slot 1 of three moves slot 2 up', three, 1, '', '', [three[0], three[2]], 1, [1, '', '']],
    ['a refused load changes nothing', three, 0, `${noop.path}|${noop.id}`, 'clap: cannot open x', null, null,
      [0, noop.path, noop.id]],
    ['a refused removal changes nothing', three, 0, '', 'engine not ready', null, null, [0, '', '']],
    ['a failed call counts as refused', three, 0, '', () => Promise.reject(new Error('connection closed')), null, null, [0, '', '']],
    ['the empty entry of the append select does nothing', three, 3, '', '', null, null, null],
    ['the install entry loads nothing', three, 3, INSTALL, '', null, null, null],
  ];
  it.each(cases)('%s', async (_, chain, at, value, answer, want, removed, asked) => {
    const setSlot = vi.fn(() => (typeof answer === 'function' ? answer() : answer));
    const got = await chooseSlot(chain, at, value, plugins, setSlot);
    expect(got).toEqual(want && { chain: want, removed });
    if (asked) expect(setSlot).toHaveBeenCalledWith(...asked);
    else expect(setSlot).not.toHaveBeenCalled();
  });
});

it.each([
  ['the listed plug-in with path and id', slot(gain), `${gain.path}|${gain.id}`],
  ['the plug-in with the id when the module moved', { ...slot(gain), path: '/old/test.clap' }, `${gain.path}|${gain.id}`],
  ['the slot itself when nothing lists it', { path: '/gone.clap', id: 'gone', name: 'Gone' }, '/gone.clap|gone'],
])('a slot shows %s', (_, s, want) => {
  expect(slotValue(s, plugins)).toBe(want);
  expect(splitValue(want)).toEqual({ path: want.slice(0, want.lastIndexOf('|')), id: want.slice(want.lastIndexOf('|') + 1) });
});

it.each([
  ['the removed slot closes', 1, 1, null],
  ['a later slot moves up with its plug-in', 2, 1, 1],
  ['an earlier slot stays', 0, 1, 0],
  ['a replaced slot stays', 1, -1, 1],
  ['a closed dialog stays closed', null, 0, null],
])('parameter dialog after a removal: %s', (_, open, removed, want) => {
  expect(openAfterRemoval(open, removed)).toBe(want);
});

it('stores a parameter under its id as text and leaves the other slots alone', () => {
  const next = withParam(three, 2, 7, 0.25);
  expect(next[2].params).toEqual({ 1: 0.5, 7: 0.25 });
  expect(Object.keys(next[2].params)).toEqual(['1', '7']);
  expect(next[0]).toBe(three[0]);
  expect(three[2].params).toEqual({ 1: 0.5 });
  expect(withParam(three, 5, 7, 1)).toBe(three);
});

it.each([
  ['stepped', { min: 0, max: 3, stepped: true }, 1],
  ['continuous', { min: -1, max: 1, stepped: false }, 0.002],
  ['empty range', { min: 0, max: 0, stepped: false }, 0.001],
])('slider step of a %s parameter', (_, p, want) => {
  expect(paramStep(p)).toBeCloseTo(want, 12);
});

it.each([
  ['the plug-in text, trimmed', { text: '  -6.0 dB ', value: 0.5 }, '-6.0 dB'],
  ['three decimals without text', { text: '', value: 0.25 }, '0.250'],
  ['three decimals for blank text', { text: '   ', value: 2 }, '2.000'],
])('value shown: %s', (_, p, want) => {
  expect(paramText(p)).toBe(want);
});

it('hides Airwindows placeholders named "-" only for that plug-in', () => {
  const params = [{ name: 'Gain' }, { name: '-' }, { name: '- ' }];
  expect(shownParams(params, true).map((p) => p.name)).toEqual(['Gain', '- ']);
  expect(shownParams(params, false)).toBe(params);
});

describe('parameter text', () => {
  it('asks once per parameter, 120 ms after its last move', async () => {
    vi.useFakeTimers();
    try {
      const ask = vi.fn((id, v) => Promise.resolve(`${id}:${v}`));
      const show = vi.fn();
      const texts = createTextAsker({ ask, show });
      texts.moved(1, 0.1);
      await vi.advanceTimersByTimeAsync(100);
      texts.moved(1, 0.2);
      texts.moved(2, 0.9);
      await vi.advanceTimersByTimeAsync(119);
      expect(ask).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(ask.mock.calls).toEqual([[1, 0.2], [2, 0.9]]);
      expect(show.mock.calls).toEqual([[1, '1:0.2'], [2, '2:0.9']]);
      texts.moved(1, 0.3);
      texts.stop();
      await vi.advanceTimersByTimeAsync(500);
      expect(ask).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows an empty text for an answer that is not one', async () => {
    const show = vi.fn();
    const texts = createTextAsker({ ask: () => null, show, delay: 0 });
    texts.moved(4, 1);
    await new Promise((r) => setTimeout(r, 5));
    expect(show).toHaveBeenCalledWith(4, '');
  });
});
