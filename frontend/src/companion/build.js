import { deckFor, gridHeight, hasEncoders } from './decks.js';
import { idSource } from './ids.js';

// Key background colours, as Companion stores them (red·65536 + green·256 + blue).
export const COLOURS = {
  meter: 1842208,
  up: 1989170,
  down: 2634330,
  nav: 3289650,
  encoder: 353800,
  talk: 7872030,
};
const WHITE = 16777215;

// Companion shows a line break where its text holds a backslash and an n.
const BR = '\\n';

// Where each control came from, for the page's preview; dropped on export.
const MARK = '_preview';

// The whole Companion configuration ("full" export, format 7) for the items
// on the chosen deck. `newId` is for tests; exports use random ids.
export function buildCompanionPages({ items, base, deck: deckKey, interval = 250, fill = false, newId = idSource() }) {
  const deck = deckFor(deckKey);
  const connectionId = newId();

  const action = (item, verb) => ({
    type: 'action',
    id: newId(),
    connectionId,
    definitionId: 'get',
    options: { url: `${base}/api/${item.path}/${verb}`, header: '', result_stringify: true },
    upgradeIndex: 1,
  });
  const image = (item, shape) => ({
    type: 'feedback',
    id: newId(),
    connectionId,
    definitionId: 'imageFromUrl',
    options: { url: `${base}/api/img/${item.image}${shape ? `?shape=${shape}` : ''}`, header: '', interval },
    isInverted: false,
    upgradeIndex: 1,
  });
  const button = ({ text = '', size = 'auto', bgcolor, down = [], up = [], rotate, feedbacks = [], mark }) => {
    const actionSets = rotate ? { down, up, rotate_left: rotate.left, rotate_right: rotate.right } : { down, up };
    return {
      type: 'button',
      style: {
        text, textExpression: false, size, png64: null, alignment: 'center:center',
        pngalignment: 'center:center', color: WHITE, bgcolor, show_topbar: false,
      },
      options: { stepProgression: 'auto', stepExpression: '', rotaryActions: !!rotate },
      feedbacks,
      steps: { 0: { action_sets: actionSets, options: { runWhileHeld: [] } } },
      localVariables: [],
      [MARK]: mark,
    };
  };

  const keys = {
    meter: (it) => button({
      bgcolor: COLOURS.meter, down: [action(it, 'mute')], feedbacks: [image(it)],
      mark: { kind: 'meter', label: it.label },
    }),
    talk: (it) => button({
      text: `${it.label}${BR}TALK`, size: '14', bgcolor: COLOURS.talk,
      down: [action(it, 'mute?on=0')], up: [action(it, 'mute?on=1')],
      mark: { kind: 'talk', label: it.label },
    }),
    up: (it) => button({
      text: `${it.label}${BR}▲`, size: '14', bgcolor: COLOURS.up, down: [action(it, 'up')],
      mark: { kind: 'up', label: it.label },
    }),
    down: (it) => button({
      text: `${it.label}${BR}▼`, size: '14', bgcolor: COLOURS.down, down: [action(it, 'down')],
      mark: { kind: 'down', label: it.label },
    }),
    strip: (it) => button({
      bgcolor: COLOURS.meter, down: [action(it, 'mute')], feedbacks: [image(it, 'strip')],
      mark: { kind: 'strip', label: it.label },
    }),
    encoder: (it) => button({
      text: `${it.label}${BR}− / +`, bgcolor: COLOURS.encoder, down: [action(it, 'mute')],
      rotate: { left: [action(it, 'down')], right: [action(it, 'up')] },
      mark: { kind: 'encoder', label: it.label },
    }),
    mute: (it) => button({
      bgcolor: COLOURS.meter, down: [action(it, 'mute')], feedbacks: [image(it, 'mute')],
      mark: { kind: 'mute', label: it.label },
    }),
    head: (it) => (it.talk ? keys.talk(it) : keys.meter(it)),
    tag: (p, n) => button({ text: `SOV${BR}${p}/${n}`, bgcolor: COLOURS.nav, mark: { kind: 'tag', label: `${p}/${n}` } }),
  };
  const pageUp = () => ({ type: 'pageup', [MARK]: { kind: 'pageup', label: '' } });
  const pageDown = () => ({ type: 'pagedown', [MARK]: { kind: 'pagedown', label: '' } });

  const { rows, columns } = deck;
  const encoders = hasEncoders(deck);
  const mini = deck.key === 'mini';
  const talkItems = items.filter((it) => it.talk);

  const fillRows = !fill ? 0 : encoders ? rows - 1 : rows >= 4 ? rows - 3 : 0;
  const freeColumns = encoders ? [...Array(columns).keys()].filter((c) => !deck.encoderColumns.includes(c)) : [];
  const navInFreeColumns = fill && encoders && freeColumns.length >= 3;
  const capacity = fillRows * columns - (encoders && !navInFreeColumns ? 3 : 0);
  // With room to spare, talk items live only in the fill keys.
  const placed = fill && talkItems.length > 0 && capacity >= talkItems.length
    ? items.filter((it) => !it.talk)
    : items;
  const firstRow = fill && !encoders && !mini && rows >= 4 ? rows - 3 : 0;

  let perPage = encoders ? deck.encoderColumns.length : mini ? 2 : columns;
  if (placed.length > perPage && !encoders) perPage = mini ? 1 : columns - 1;
  const pageCount = Math.max(1, Math.ceil(placed.length / perPage));
  const paging = pageCount > 1;

  const pages = {};
  for (let p = 1; p <= pageCount; p++) {
    const onPage = placed.slice((p - 1) * perPage, p * perPage);
    const controls = {};
    const put = (r, c, control) => {
      (controls[r] ??= {})[c] = control;
    };
    const navAt = (cells) => {
      if (!paging) return;
      put(...cells[0], pageUp());
      put(...cells[1], pageDown());
      put(...cells[2], keys.tag(p, pageCount));
    };

    if (encoders) {
      onPage.forEach((it, k) => {
        const col = deck.encoderColumns[k];
        put(deck.stripRow, col, keys.strip(it));
        put(deck.encoderRow, col, keys.encoder(it));
        put(rows - 1, col, it.talk ? keys.talk(it) : keys.mute(it));
      });
      navAt(navInFreeColumns
        ? freeColumns.slice(0, 3).map((c) => [rows - 1, c])
        : [[0, 0], [0, 1], [0, 2]]);
    } else if (mini) {
      onPage.forEach((it, k) => {
        put(k, 0, keys.head(it));
        put(k, 1, keys.up(it));
        put(k, 2, keys.down(it));
      });
      navAt([[1, 0], [1, 1], [1, 2]]);
    } else {
      const start = paging ? 1 : 0;
      onPage.forEach((it, k) => {
        put(firstRow, start + k, keys.head(it));
        put(firstRow + 1, start + k, keys.up(it));
        put(firstRow + 2, start + k, keys.down(it));
      });
      navAt([[firstRow, 0], [firstRow + 1, 0], [firstRow + 2, 0]]);
    }

    if (fill) {
      const here = new Set(onPage.map((it) => it.path));
      const away = items.filter((it) => !here.has(it.path));
      const list = [
        ...away.filter((it) => it.talk).map(keys.talk),
        ...away.filter((it) => !it.talk).map(keys.meter),
      ];
      for (let r = 0; r < rows && list.length > 0; r++) {
        for (let c = 0; c < columns && list.length > 0; c++) {
          if (!controls[r]?.[c]) put(r, c, list.shift());
        }
      }
    }

    pages[p] = {
      name: pageCount === 1 ? 'Sorvane X' : `Sorvane X ${p}/${pageCount}`,
      controls,
      gridSize: { minColumn: 0, maxColumn: columns - 1, minRow: 0, maxRow: gridHeight(deck) - 1 },
    };
  }

  return {
    version: 7,
    type: 'full',
    pages,
    triggers: {},
    custom_variables: {},
    instances: {
      [connectionId]: {
        instance_type: 'generic-http',
        moduleVersionId: '2.5.0',
        sortOrder: 1,
        label: 'sorvanex',
        isFirstInit: false,
        config: { baseurl: '', httpMethod: 'GET' },
        lastUpgradeIndex: 0,
        enabled: true,
      },
    },
    surfaces: {},
    surfaceGroups: {},
  };
}

// The file's text: the configuration without the preview marks, indented
// by two spaces.
export function companionFileText(config) {
  return JSON.stringify(config, (key, value) => (key === MARK ? undefined : value), 2);
}

// The preview's view of one control: {kind, label}; null for an empty cell.
export function previewMark(control) {
  return control?.[MARK] ?? null;
}
