import { describe, expect, it } from 'vitest';
import { dragValue } from './Knob.jsx';
import { menuPosition } from './strip-menu.js';
import { splitWidth } from '../mixer/Splitter.jsx';

describe('knob drag', () => {
  it.each([
    ['150 px up covers the whole range', 0, 300, 150, -20, 40, 40],
    ['75 px up covers half of it', 0, 300, 225, -20, 40, 30],
    ['down lowers', 10, 100, 130, -20, 40, -2],
    ['clamped at the top', 30, 300, 0, -20, 40, 40],
    ['clamped at the bottom', -1, 0, 600, -1, 1, -1],
  ])('%s', (_, start, startY, y, min, max, value) => {
    expect(dragValue(start, startY, y, min, max)).toBeCloseTo(value, 9);
  });
});

describe('strip menu position', () => {
  it.each([
    ['fits as it is', 100, 100, 1, { x: 100, y: 100 }],
    ['moved left to fit its 200 px', 900, 100, 1, { x: 720, y: 100 }],
    ['moved up by 40 px per item and 8', 100, 640, 3, { x: 100, y: 532 }],
  ])('%s', (_, x, y, items, pos) => expect(menuPosition(x, y, items, 920, 660)).toEqual(pos));
});

describe('splitter', () => {
  const mixer = { right: 1000, width: 1000 };
  it.each([
    ['right edge minus pointer', 600, 400],
    ['rounded', 599.6, 400],
    ['at least 140', 990, 140],
    ['at most the mixer width minus 140', 10, 860],
  ])('%s', (_, x, width) => expect(splitWidth(mixer, x)).toBe(width));
});
