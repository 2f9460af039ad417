// Bus colours 1 to 16 (bus index i uses colour i + 1), the same in both themes.
export const BUS_COLOURS = [
  '#e64d4d', '#4db3e6', '#4de666', '#e6b333', '#a64de6', '#4de6d9', '#e6784d', '#e64da6',
  '#b3e64d', '#4d66e6', '#33b39e', '#cc4de6', '#a6b333', '#66c2f0', '#f08066', '#66f0b8',
];

export const busColour = (index) => BUS_COLOURS[index] ?? BUS_COLOURS[0];
