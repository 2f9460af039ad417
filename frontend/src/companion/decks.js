// Stream Deck layouts the Companion export knows. Encoder decks have a touch
// strip row and an encoder row below their keys; the encoders sit under the
// listed key columns.
export const DECKS = {
  mini: { key: 'mini', name: 'Stream Deck Mini', rows: 2, columns: 3, keys: 6 },
  standard: { key: 'standard', name: 'Stream Deck (15)', rows: 3, columns: 5, keys: 15 },
  xl: { key: 'xl', name: 'Stream Deck XL', rows: 4, columns: 8, keys: 32 },
  plus: {
    key: 'plus', name: 'Stream Deck +', rows: 2, columns: 4, keys: 8,
    stripRow: 2, encoderRow: 3, encoderColumns: [0, 1, 2, 3],
  },
  plusxl: {
    key: 'plusxl', name: 'Stream Deck + XL', rows: 4, columns: 9, keys: 36,
    stripRow: 4, encoderRow: 5, encoderColumns: [0, 2, 3, 5, 6, 8],
  },
};

export const DEFAULT_DECK = 'standard';

// An unknown key means the standard deck.
export function deckFor(key) {
  return Object.hasOwn(DECKS, key) ? DECKS[key] : DECKS[DEFAULT_DECK];
}

export function hasEncoders(deck) {
  return Array.isArray(deck.encoderColumns);
}

export function gridHeight(deck) {
  return hasEncoders(deck) ? deck.encoderRow + 1 : deck.rows;
}

// The text of the deck select: "Stream Deck + (2×4 = 8) + 4 ⟲".
export function deckLabel(deck) {
  const base = `${deck.name} (${deck.rows}×${deck.columns} = ${deck.keys})`;
  return hasEncoders(deck) ? `${base} + ${deck.encoderColumns.length} ⟲` : base;
}
