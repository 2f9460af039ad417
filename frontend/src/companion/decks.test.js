import { describe, expect, it } from 'vitest';
import { DECKS, deckLabel } from './decks.js';

describe('deck select texts', () => {
  it.each([
    ['mini', 'Stream Deck Mini (2×3 = 6)'],
    ['standard', 'Stream Deck (15) (3×5 = 15)'],
    ['xl', 'Stream Deck XL (4×8 = 32)'],
    ['plus', 'Stream Deck + (2×4 = 8) + 4 ⟲'],
    ['plusxl', 'Stream Deck + XL (4×9 = 36) + 6 ⟲'],
  ])('%s', (key, want) => {
    expect(deckLabel(DECKS[key])).toBe(want);
  });
});
