import { cutCharacters } from './labels.js';

const LABEL_LENGTH = 10;

// One export item per strip: channels first in page order, then buses in
// index order. `path` is the strip's remote-control path.
export function companionItems(channels, buses) {
  const items = channels.map((ch) => {
    const name = ch.name ?? '';
    const path = `ch/${name === '' ? String(ch.id) : encodeURIComponent(name)}`;
    return {
      path,
      image: `${path}.png`,
      label: cutCharacters(name === '' ? `CH ${ch.id}` : name, LABEL_LENGTH),
      talk: !!ch.talkback,
    };
  });
  const sorted = [...buses].sort((a, b) => a.index - b.index);
  for (const bus of sorted) {
    const path = `bus/${bus.index + 1}`;
    const label = (bus.label ?? '').trim();
    items.push({
      path,
      image: `${path}.png`,
      label: cutCharacters(label === '' ? `BUS ${bus.index + 1}` : label, LABEL_LENGTH),
      talk: false,
    });
  }
  return items;
}
