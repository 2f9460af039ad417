import { describe, expect, it } from 'vitest';
import { buildCompanionPages, companionFileText, previewMark } from './build.js';
import { companionItems } from './items.js';

const BASE = 'http://127.0.0.1:8775';

function counterIds() {
  let n = 0;
  return () => `id${++n}`;
}

function build(items, deck, opts = {}) {
  return JSON.parse(companionFileText(buildCompanionPages({ items, base: BASE, deck, newId: counterIds(), ...opts })));
}

const item = (name, talk = false) => ({ path: `ch/${name}`, image: `ch/${name}.png`, label: name, talk });
const names = (...list) => list.map((n) => item(n));

const BG = { 1842208: 'meter', 1989170: 'up', 2634330: 'down', 3289650: 'nav', 353800: 'encoder', 7872030: 'talk' };

// A cell as read back from the file: kind and the strip it acts on.
function cell(control) {
  if (control.type === 'pageup') return '⇧';
  if (control.type === 'pagedown') return '⇩';
  const colour = BG[control.style.bgcolor];
  if (colour === 'nav') return `tag ${control.style.text}`;
  const url = control.steps[0].action_sets.down[0].options.url;
  const path = url.slice(`${BASE}/api/`.length, url.lastIndexOf('/'));
  if (colour === 'meter') {
    const img = control.feedbacks[0].options.url;
    const shape = img.includes('?shape=') ? img.slice(img.indexOf('?shape=') + 7) : 'meter';
    return `${shape} ${path}`;
  }
  return `${colour} ${path}`;
}

function layout(config) {
  return Object.fromEntries(Object.entries(config.pages).map(([p, page]) => {
    const cells = {};
    for (const [r, row] of Object.entries(page.controls)) {
      for (const [c, control] of Object.entries(row)) cells[`${r},${c}`] = cell(control);
    }
    return [p, { name: page.name, cells, maxRow: page.gridSize.maxRow, maxColumn: page.gridSize.maxColumn }];
  }));
}

describe('Companion page layout', () => {
  it.each([
    {
      what: 'standard deck, three channels and a bus: one page, column 4 empty',
      items: [...names('A', 'B', 'C'), { path: 'bus/1', image: 'bus/1.png', label: 'BUS 1', talk: false }],
      deck: 'standard',
      want: {
        1: {
          name: 'Sorvane X', maxRow: 2, maxColumn: 4,
          cells: {
            '0,0': 'meter ch/A', '0,1': 'meter ch/B', '0,2': 'meter ch/C', '0,3': 'meter bus/1',
            '1,0': 'up ch/A', '1,1': 'up ch/B', '1,2': 'up ch/C', '1,3': 'up bus/1',
            '2,0': 'down ch/A', '2,1': 'down ch/B', '2,2': 'down ch/C', '2,3': 'down bus/1',
          },
        },
      },
    },
    {
      what: 'standard deck, six items: four a page, navigation in column 0',
      items: names('A', 'B', 'C', 'D', 'E', 'F'),
      deck: 'standard',
      want: {
        1: {
          name: 'Sorvane X 1/2', maxRow: 2, maxColumn: 4,
          cells: {
            '0,0': '⇧', '1,0': '⇩', '2,0': 'tag SOV\\n1/2',
            '0,1': 'meter ch/A', '0,2': 'meter ch/B', '0,3': 'meter ch/C', '0,4': 'meter ch/D',
            '1,1': 'up ch/A', '1,2': 'up ch/B', '1,3': 'up ch/C', '1,4': 'up ch/D',
            '2,1': 'down ch/A', '2,2': 'down ch/B', '2,3': 'down ch/C', '2,4': 'down ch/D',
          },
        },
        2: {
          name: 'Sorvane X 2/2', maxRow: 2, maxColumn: 4,
          cells: {
            '0,0': '⇧', '1,0': '⇩', '2,0': 'tag SOV\\n2/2',
            '0,1': 'meter ch/E', '0,2': 'meter ch/F',
            '1,1': 'up ch/E', '1,2': 'up ch/F',
            '2,1': 'down ch/E', '2,2': 'down ch/F',
          },
        },
      },
    },
    {
      what: 'mini deck, three items: one a page, navigation in row 1',
      items: names('A', 'B', 'C'),
      deck: 'mini',
      want: Object.fromEntries(['A', 'B', 'C'].map((n, i) => [i + 1, {
        name: `Sorvane X ${i + 1}/3`, maxRow: 1, maxColumn: 2,
        cells: {
          '0,0': `meter ch/${n}`, '0,1': `up ch/${n}`, '0,2': `down ch/${n}`,
          '1,0': '⇧', '1,1': '⇩', '1,2': `tag SOV\\n${i + 1}/3`,
        },
      }])),
    },
    {
      what: 'mini deck, two items fit without paging',
      items: names('A', 'B'),
      deck: 'mini',
      want: {
        1: {
          name: 'Sorvane X', maxRow: 1, maxColumn: 2,
          cells: {
            '0,0': 'meter ch/A', '0,1': 'up ch/A', '0,2': 'down ch/A',
            '1,0': 'meter ch/B', '1,1': 'up ch/B', '1,2': 'down ch/B',
          },
        },
      },
    },
    {
      what: 'XL deck with fill: talkback channels only as talk keys in row 0',
      items: [item('T1', true), item('A'), item('T2', true), item('B'), item('C')],
      deck: 'xl',
      fill: true,
      want: {
        1: {
          name: 'Sorvane X', maxRow: 3, maxColumn: 7,
          cells: {
            '0,0': 'talk ch/T1', '0,1': 'talk ch/T2',
            '1,0': 'meter ch/A', '1,1': 'meter ch/B', '1,2': 'meter ch/C',
            '2,0': 'up ch/A', '2,1': 'up ch/B', '2,2': 'up ch/C',
            '3,0': 'down ch/A', '3,1': 'down ch/B', '3,2': 'down ch/C',
          },
        },
      },
    },
    {
      what: 'standard deck with fill and paging: the other page’s strips fill free keys',
      items: names('A', 'B', 'C', 'D', 'E', 'F'),
      deck: 'standard',
      fill: true,
      want: {
        1: {
          name: 'Sorvane X 1/2', maxRow: 2, maxColumn: 4,
          cells: {
            '0,0': '⇧', '1,0': '⇩', '2,0': 'tag SOV\\n1/2',
            '0,1': 'meter ch/A', '0,2': 'meter ch/B', '0,3': 'meter ch/C', '0,4': 'meter ch/D',
            '1,1': 'up ch/A', '1,2': 'up ch/B', '1,3': 'up ch/C', '1,4': 'up ch/D',
            '2,1': 'down ch/A', '2,2': 'down ch/B', '2,3': 'down ch/C', '2,4': 'down ch/D',
          },
        },
        2: {
          name: 'Sorvane X 2/2', maxRow: 2, maxColumn: 4,
          cells: {
            '0,0': '⇧', '1,0': '⇩', '2,0': 'tag SOV\\n2/2',
            '0,1': 'meter ch/E', '0,2': 'meter ch/F', '1,1': 'up ch/E', '1,2': 'up ch/F', '2,1': 'down ch/E', '2,2': 'down ch/F',
            '0,3': 'meter ch/A', '0,4': 'meter ch/B', '1,3': 'meter ch/C', '1,4': 'meter ch/D',
          },
        },
      },
    },
    {
      what: 'plus deck, four items: strip, encoder and mute key under each encoder',
      items: [...names('A', 'B', 'C'), item('T', true)],
      deck: 'plus',
      want: {
        1: {
          name: 'Sorvane X', maxRow: 3, maxColumn: 3,
          cells: {
            '1,0': 'mute ch/A', '1,1': 'mute ch/B', '1,2': 'mute ch/C', '1,3': 'talk ch/T',
            '2,0': 'strip ch/A', '2,1': 'strip ch/B', '2,2': 'strip ch/C', '2,3': 'strip ch/T',
            '3,0': 'encoder ch/A', '3,1': 'encoder ch/B', '3,2': 'encoder ch/C', '3,3': 'encoder ch/T',
          },
        },
      },
    },
    {
      what: 'plus XL deck with fill and paging: navigation in the free columns of the last key row',
      items: names('A', 'B', 'C', 'D', 'E', 'F', 'G'),
      deck: 'plusxl',
      fill: true,
      want: {
        1: {
          name: 'Sorvane X 1/2', maxRow: 5, maxColumn: 8,
          cells: {
            '0,0': 'meter ch/G',
            '3,0': 'mute ch/A', '3,2': 'mute ch/B', '3,3': 'mute ch/C', '3,5': 'mute ch/D', '3,6': 'mute ch/E', '3,8': 'mute ch/F',
            '3,1': '⇧', '3,4': '⇩', '3,7': 'tag SOV\\n1/2',
            '4,0': 'strip ch/A', '4,2': 'strip ch/B', '4,3': 'strip ch/C', '4,5': 'strip ch/D', '4,6': 'strip ch/E', '4,8': 'strip ch/F',
            '5,0': 'encoder ch/A', '5,2': 'encoder ch/B', '5,3': 'encoder ch/C', '5,5': 'encoder ch/D', '5,6': 'encoder ch/E', '5,8': 'encoder ch/F',
          },
        },
        2: {
          name: 'Sorvane X 2/2', maxRow: 5, maxColumn: 8,
          cells: {
            '0,0': 'meter ch/A', '0,1': 'meter ch/B', '0,2': 'meter ch/C', '0,3': 'meter ch/D', '0,4': 'meter ch/E', '0,5': 'meter ch/F',
            '3,0': 'mute ch/G', '4,0': 'strip ch/G', '5,0': 'encoder ch/G',
            '3,1': '⇧', '3,4': '⇩', '3,7': 'tag SOV\\n2/2',
          },
        },
      },
    },
    {
      what: 'plus deck paging without free columns: navigation in the top row',
      items: names('A', 'B', 'C', 'D', 'E'),
      deck: 'plus',
      want: {
        1: {
          name: 'Sorvane X 1/2', maxRow: 3, maxColumn: 3,
          cells: {
            '0,0': '⇧', '0,1': '⇩', '0,2': 'tag SOV\\n1/2',
            '1,0': 'mute ch/A', '1,1': 'mute ch/B', '1,2': 'mute ch/C', '1,3': 'mute ch/D',
            '2,0': 'strip ch/A', '2,1': 'strip ch/B', '2,2': 'strip ch/C', '2,3': 'strip ch/D',
            '3,0': 'encoder ch/A', '3,1': 'encoder ch/B', '3,2': 'encoder ch/C', '3,3': 'encoder ch/D',
          },
        },
        2: {
          name: 'Sorvane X 2/2', maxRow: 3, maxColumn: 3,
          cells: {
            '0,0': '⇧', '0,1': '⇩', '0,2': 'tag SOV\\n2/2',
            '1,0': 'mute ch/E', '2,0': 'strip ch/E', '3,0': 'encoder ch/E',
          },
        },
      },
    },
    {
      what: 'an unknown deck is the standard deck',
      items: names('A'),
      deck: 'huge',
      want: { 1: { name: 'Sorvane X', maxRow: 2, maxColumn: 4, cells: { '0,0': 'meter ch/A', '1,0': 'up ch/A', '2,0': 'down ch/A' } } },
    },
  ])('$what', ({ items, deck, fill, want }) => {
    expect(layout(build(items, deck, { fill }))).toEqual(want);
  });
});

describe('Companion keys', () => {
  const plus = build([item('T', true)], 'plus', { interval: 500 });
  const row = plus.pages[1].controls;
  const url = (verb) => `${BASE}/api/ch/T/${verb}`;
  const urls = (list) => list.map((a) => a.options.url);

  it('a talk key opens while held and mutes on release', () => {
    const talk = row[1][0];
    expect(talk.style).toMatchObject({ text: 'T\\nTALK', size: '14', bgcolor: 7872030, color: 16777215 });
    expect(urls(talk.steps[0].action_sets.down)).toEqual([url('mute?on=0')]);
    expect(urls(talk.steps[0].action_sets.up)).toEqual([url('mute?on=1')]);
    expect(talk.feedbacks).toEqual([]);
  });

  it('an encoder turns the level and presses to mute', () => {
    const enc = row[3][0];
    expect(enc.style).toMatchObject({ text: 'T\\n− / +', size: 'auto', bgcolor: 353800 });
    expect(enc.options).toEqual({ stepProgression: 'auto', stepExpression: '', rotaryActions: true });
    const sets = enc.steps[0].action_sets;
    expect(Object.keys(sets)).toEqual(['down', 'up', 'rotate_left', 'rotate_right']);
    expect([sets.down, sets.up, sets.rotate_left, sets.rotate_right].map(urls))
      .toEqual([[url('mute')], [], [url('down')], [url('up')]]);
  });

  it('a strip key shows the strip image at the chosen interval', () => {
    expect(row[2][0].feedbacks).toEqual([{
      type: 'feedback', id: expect.any(String), connectionId: expect.any(String),
      definitionId: 'imageFromUrl',
      options: { url: `${BASE}/api/img/ch/T.png?shape=strip`, header: '', interval: 500 },
      isInverted: false, upgradeIndex: 1,
    }]);
  });

  it('a meter key mutes through one HTTP action of the file’s one connection', () => {
    const config = build(names('A'), 'standard');
    const [connection] = Object.keys(config.instances);
    const meter = config.pages[1].controls[0][0];
    expect(meter).toEqual({
      type: 'button',
      style: {
        text: '', textExpression: false, size: 'auto', png64: null, alignment: 'center:center',
        pngalignment: 'center:center', color: 16777215, bgcolor: 1842208, show_topbar: false,
      },
      options: { stepProgression: 'auto', stepExpression: '', rotaryActions: false },
      feedbacks: [{
        type: 'feedback', id: expect.any(String), connectionId: connection, definitionId: 'imageFromUrl',
        options: { url: `${BASE}/api/img/ch/A.png`, header: '', interval: 250 }, isInverted: false, upgradeIndex: 1,
      }],
      steps: {
        0: {
          action_sets: {
            down: [{
              type: 'action', id: expect.any(String), connectionId: connection, definitionId: 'get',
              options: { url: `${BASE}/api/ch/A/mute`, header: '', result_stringify: true }, upgradeIndex: 1,
            }],
            up: [],
          },
          options: { runWhileHeld: [] },
        },
      },
      localVariables: [],
    });
  });
});

describe('Companion file', () => {
  it('holds one generic HTTP connection and the sections in their order', () => {
    const config = build(names('A'), 'standard');
    expect(Object.keys(config)).toEqual(
      ['version', 'type', 'pages', 'triggers', 'custom_variables', 'instances', 'surfaces', 'surfaceGroups']);
    expect(config).toMatchObject({ version: 7, type: 'full', triggers: {}, custom_variables: {}, surfaces: {}, surfaceGroups: {} });
    expect(Object.values(config.instances)).toEqual([{
      instance_type: 'generic-http', moduleVersionId: '2.5.0', sortOrder: 1, label: 'sorvanex', isFirstInit: false,
      config: { baseurl: '', httpMethod: 'GET' }, lastUpgradeIndex: 0, enabled: true,
    }]);
  });

  it('writes pages in numeric order, indented by two spaces, without preview marks', () => {
    const config = buildCompanionPages({ items: names(...'ABCDEFGHIJK'), base: BASE, deck: 'mini', newId: counterIds() });
    expect(previewMark(config.pages[1].controls[0][0])).toEqual({ kind: 'meter', label: 'A' });
    const text = companionFileText(config);
    expect(text).not.toContain('_preview');
    expect(text.startsWith('{\n  "version": 7,\n  "type": "full",')).toBe(true);
    const order = [...text.matchAll(/"name": "Sorvane X (\d+)\/11"/g)].map((m) => Number(m[1]));
    expect(order).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  });

  it('gives every action, feedback and the connection its own id', () => {
    const config = buildCompanionPages({ items: names('A', 'B', 'C'), base: BASE, deck: 'plus' });
    const ids = [...companionFileText(config).matchAll(/"(?:id|connectionId)": "([^"]*)"/g)];
    const own = ids.filter((m) => m[0].startsWith('"id"')).map((m) => m[1]);
    expect(new Set(own).size).toBe(own.length);
    for (const id of [...own, ...Object.keys(config.instances)]) expect(id).toMatch(/^[0-9a-z]{1,20}$/);
  });
});

describe('Companion items', () => {
  it.each([
    ['a name with a blank is encoded', { id: 4, name: 'Mic 1' }, { path: 'ch/Mic%201', image: 'ch/Mic%201.png', label: 'Mic 1' }],
    ['a long name is cut to ten characters', { id: 2, name: 'Talkback-Host' }, { path: 'ch/Talkback-Host', label: 'Talkback-H' }],
    ['an unnamed channel goes by its id', { id: 7, name: '' }, { path: 'ch/7', image: 'ch/7.png', label: 'CH 7' }],
    ['a slash in a name stays inside the path segment', { id: 1, name: 'L/R' }, { path: 'ch/L%2FR' }],
    ['the talkback mark travels with the item', { id: 1, name: 'Host', talkback: true }, { talk: true }],
  ])('%s', (_, channel, want) => {
    expect(companionItems([channel], [])[0]).toMatchObject(want);
  });

  it('lists channels in page order, then buses by index, labelled by number when unnamed', () => {
    const items = companionItems(
      [{ id: 9, name: 'B' }, { id: 1, name: 'A' }],
      [{ index: 2, label: 'Stage monitors' }, { index: 0, label: '' }],
    );
    expect(items.map((i) => [i.path, i.label, i.talk])).toEqual([
      ['ch/B', 'B', false], ['ch/A', 'A', false], ['bus/1', 'BUS 1', false], ['bus/3', 'Stage moni', false],
    ]);
  });
});
