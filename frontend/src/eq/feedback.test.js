import { describe, expect, it } from 'vitest';
import { notchText } from './feedback.js';

describe('notch chips', () => {
  it.each([
    [{ freq: 849.6, depth: -12.4 }, '850 -12dB'],
    [{ freq: 1000, depth: -6 }, '1.0k -6dB'],
    [{ freq: 2512, depth: -9.6 }, '2.5k -10dB'],
    [{ freq: 9960, depth: -3 }, '10.0k -3dB'],
    [{ freq: 12500, depth: -18 }, '13k -18dB'],
  ])('%j reads %s', (n, text) => expect(notchText(n)).toBe(text));
});
