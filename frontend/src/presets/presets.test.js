import { describe, expect, it } from 'vitest';
import { createPageStore } from '../store/page-store.js';
import { busToEngine, channelToEngine, cueToEngine, newBus, newChannel } from '../store/records.js';
import { createPresetActions } from './actions.js';
import { busFromPreset, channelFromPreset, refindDevice, retargetBindings } from './apply.js';
import { createFakeEngine } from './fake-engine.js';
import { labelFromSavedName, nextDefaultNumber, nextFreeName } from './naming.js';

const t = (k, v) => (v ? `${k}${JSON.stringify(v)}` : k);
const settle = () => new Promise((r) => setTimeout(r, 30));

function setup(opts = {}) {
  const engine = createFakeEngine(opts);
  const store = createPageStore({ call: engine.call, t });
  const toasts = [];
  for (const name of ['showStatus', 'showError']) {
    const show = store[name];
    store[name] = (m) => {
      toasts.push(m);
      show(m);
    };
  }
  const actions = createPresetActions(store, t);
  return { engine, store, actions, toasts };
}

const savedChannel = (id, name, over = {}) => ({ id, name, deviceId: 'none', busAssignments: [0], faderDB: 0, ...over });
const preset = (channels, over = {}) => ({
  channels,
  buses: [{ index: 0, name: 'Bus 1', deviceId: '' }],
  ...over,
});

describe('naming', () => {
  it.each([
    ['CH 3', ['CH 3'], 'CH 4'],
    ['CH 8', ['CH 8', 'CH 9'], 'CH 10'],
    ['Mic', ['Mic'], 'Mic 2'],
    ['Mic 2', ['Mic', 'Mic 2'], 'Mic 3'],
    ['  Mic  ', ['Mic', 'Mic 2'], 'Mic 3'],
    ['', [''], ''],
    ['Take1', ['Take1', 'Take2'], 'Take3'],
  ])('a copy of %j among %j is %j', (name, used, want) => expect(nextFreeName(name, used)).toBe(want));

  it('"+ INPUT" after CH 1, CH 7 and Mic is CH 8', () => expect(nextDefaultNumber(1, ['CH 1', 'CH 7', 'Mic'])).toBe(8));
  it('names that only look like defaults do not count', () => expect(nextDefaultNumber(2, ['CH 9b', 'ch 12', 'CH  5'])).toBe(2));

  it.each([
    ['BUS 3', ''], ['bus 3', ''], ['Bus 12 ', ''], ['Stage', 'Stage'], ['Bus 3a', 'Bus 3a'], ['Bus', 'Bus'],
  ])('saved bus name %j gives label %j', (name, label) => expect(labelFromSavedName(name)).toBe(label));
});

describe('reading a preset', () => {
  const list = [{ id: 'a', name: 'Card' }, { id: 'b', name: 'Card' }, { id: 'c', name: 'USB' }];
  it.each([
    ['', 'x', ''], ['none', 'Card', 'none'], ['c', 'Card', 'c'], ['gone', 'Card', 'a'], ['gone', 'Other', 'gone'],
  ])('device %j named %j is found as %j', (id, name, want) => expect(refindDevice(id, name, list)).toBe(want));

  it('an older single-effect bus comes back as a chain of one slot named after the plug-in', () => {
    const b = busFromPreset({ index: 2, name: 'FOH', fxPath: '/p/x.clap', fxId: 'org.x', fxParams: { 3: 0.5 } }, []);
    expect(b.fxChain).toEqual([{ path: '/p/x.clap', id: 'org.x', name: 'org.x', params: { 3: 0.5 } }]);
    expect(b.label).toBe('FOH');
  });

  it('a bus comes back without browser listening and with defaults for what is absent', () => {
    const b = busFromPreset({ index: 1, name: 'Bus 2', webOut: true, eqGains: [], xoverFreq: 0 }, []);
    expect(b).toMatchObject({ webOut: false, eqGains: Array(11).fill(0), xoverFreq: 100, xoverSlope: 24, label: '' });
  });

  it('a channel takes its switches, routes and network buffer from the saved record', () => {
    const c = channelFromPreset({ name: 'Vox', gainEnabled: true, panEnabled: false, busSends: { 1: -6 }, netName: 'S' });
    expect(c).toMatchObject({ gainOn: true, panOn: false, buses: [0], busSends: { 1: -6 }, netBufMs: 200, pfl: false });
  });

  it('bindings: keyless and unrestored channel targets are dropped, bus targets stay', () => {
    const b = [
      { target: 'ch:4', action: 'mute', keys: 'Ctrl+KeyM' },
      { target: 'ch:5', action: 'up', keys: 'Ctrl+KeyU' },
      { target: 'bus:3', action: 'mute', keys: 'Ctrl+KeyB' },
      { target: 'bus:0', action: 'down', keys: '' },
    ];
    expect(retargetBindings(b, new Map([[4, 11]]))).toEqual([
      { target: 'ch:11', action: 'mute', keys: 'Ctrl+KeyM' },
      { target: 'bus:3', action: 'mute', keys: 'Ctrl+KeyB' },
    ]);
  });
});

describe('applying a preset', () => {
  it('LOAD shows the loading state while the mixer is rebuilt, and the mixer after', async () => {
    const { store, actions } = setup({ devices: { ops: { LoadPreset: () => preset([savedChannel(4, 'Vox')]) } } });
    const seen = [];
    store.subscribe(() => seen.at(-1) !== store.get().loading && seen.push(store.get().loading));
    store.set({ loading: false });
    await actions.load();
    expect(seen).toEqual([false, true, false]);
    expect(store.get().channels.map((c) => c.name)).toEqual(['Vox']);
  });

  it('rebuilds strips, target and step; a refused channel and its bindings are left out', async () => {
    const { engine, store, actions } = setup({ refuse: (c) => c.name === 'Broken' });
    await actions.load.call(null); // LoadPreset is missing: nothing happens
    await actions.apply(
      preset([savedChannel(4, 'Vox'), savedChannel(5, 'Broken'), savedChannel(6, '')], {
        lufsTarget: 0,
        hotkeyStepDB: 0,
        hotkeys: [
          { target: 'ch:4', action: 'mute', keys: 'KeyA' },
          { target: 'ch:5', action: 'mute', keys: 'KeyB' },
          { target: 'bus:7', action: 'mute', keys: 'KeyC' },
        ],
      }),
    );
    const s = store.get();
    expect(s.channels.map((c) => c.name)).toEqual(['Vox', 'CH 1']);
    expect(s.lufsTarget).toBe(-18);
    expect(s.hotkeyStep).toBe(1);
    expect(s.hotkeys.map((b) => b.target)).toEqual([`ch:${s.channels[0].id}`, 'bus:7']);
    expect([...engine.channels.keys()]).toEqual(s.channels.map((c) => c.id));
  });

  it('sends buses, then the cue, then channels, then the bindings', async () => {
    const { engine, actions } = setup();
    await actions.apply(preset([savedChannel(1, 'A')], { cue: { deviceId: '', faderDB: -3 } }));
    const order = engine.log.map((c) => c[0]).filter((op) => ['ClearMixer', 'SetBus', 'SetCue', 'AddChannel', 'SetHotkeys'].includes(op));
    expect(order).toEqual(['ClearMixer', 'SetBus', 'SetCue', 'AddChannel', 'SetHotkeys']);
  });

  it('an application that is not running leaves the channel without a source and says so', async () => {
    const { store, actions, toasts } = setup({ devices: { apps: [{ pid: 77, name: 'player' }] } });
    await actions.apply(preset([savedChannel(1, 'A', { sckPid: 12, sckAppName: 'radio' }), savedChannel(2, 'B', { sckPid: 13, sckAppName: 'player' })]));
    expect(store.get().channels.map((c) => c.sckPid)).toEqual([0, 77]);
    expect(toasts).toContain('toast.appGone{"name":"radio"}');
  });

  it('missing devices are named in the message', async () => {
    const { actions, toasts } = setup({ devices: { outputs: [{ id: 'o1', name: 'Out' }], inputs: [] } });
    await actions.apply(preset([savedChannel(1, 'Mic', { deviceId: 'gone-in' })], {
      buses: [{ index: 2, name: 'x', deviceId: 'gone-out' }],
      cue: { deviceId: 'gone-cue' },
    }));
    expect(toasts).toEqual(expect.arrayContaining([
      'toast.deviceMissing{"name":"BUS 3"}', 'toast.deviceMissing{"name":"Mic"}', 'toast.deviceMissing{"name":"CUE"}',
    ]));
  });

  it('plug-ins never play at their defaults on a strip that is heard', async () => {
    const { engine, store, actions } = setup();
    const chain = [{ path: '/p/a.clap', id: 'a', name: 'A', state: 'c3RhdGU=' }, { path: '/p/b.clap', id: 'b', name: 'B', params: { 1: 0.25 } }];
    await actions.apply(preset([savedChannel(1, 'Vox', { fxChain: chain })], { buses: [{ index: 0, name: 'Bus 1', fxChain: chain }] }));
    await settle();
    expect(engine.liveDefaults).toEqual([]);
    const id = store.get().channels[0].id;
    expect(engine.channels.get(id)).toMatchObject({ mute: false, slots: [{ state: 'c3RhdGU=' }, { params: { 1: 0.25 } }] });
    expect(engine.buses.get(0)).toMatchObject({ mute: false, slots: [{ state: 'c3RhdGU=' }, { params: { 1: 0.25 } }] });
  });

  it.each([1, 2, 3, 4, 5])('start-up apply, LOAD pressed twice and adds leave the engine with the page\'s channels (seed %i)', async (seed) => {
    const p1 = preset([savedChannel(1, 'A'), savedChannel(2, 'B'), savedChannel(3, 'C')]);
    const p2 = preset([savedChannel(1, 'X'), savedChannel(2, 'Y')]);
    const answers = [p2, p1];
    const { engine, store, actions } = setup({ seed, devices: { ops: { LoadPreset: () => answers.shift() } } });
    await Promise.all([actions.startupRestore(p1), actions.load(), actions.addInput(), actions.load(), actions.addInput()]);
    await settle();
    const page = store.get().channels;
    expect([...engine.channels.keys()].sort()).toEqual(page.map((c) => c.id).sort());
    // The page shows one whole preset (whichever was applied last) and the
    // strips added after it.
    const names = page.map((c) => c.name).filter((n) => !n.startsWith('CH '));
    expect([['A', 'B', 'C'], ['X', 'Y']]).toContainEqual(names);
  });
});

describe('taking over the running mixer', () => {
  it('a page loaded again shows the strips as the engine runs them and sends nothing but the bindings', async () => {
    const { engine, actions } = setup();
    const hotkeys = [{ target: 'bus:1', action: 'mute', keys: 'KeyC' }];
    await actions.apply(
      preset(
        [
          savedChannel(1, 'Vox', { gainDB: 4, gainEnabled: true, busAssignments: [0, 1], busSends: { 1: -6 }, lowCut: true }),
          savedChannel(2, 'Keys', { mute: true, meterLufs: true }),
        ],
        {
          buses: [
            { index: 0, name: 'Bus 1', deviceId: '' },
            { index: 1, name: 'Stage', deviceId: 'none', xoverMode: 'hp', delayMS: 12, netOut: true },
          ],
          cue: { deviceId: 'hp', deviceName: 'Phones', faderDB: -10 },
          hotkeys,
          hotkeyStepDB: 2,
        },
      ),
    );
    engine.buses.get(1).webOut = true; // listening switched on after the start
    await settle();
    const records = (m) => [...m.values()].map(({ slots, ...cfg }) => cfg);
    const mixer = { channels: records(engine.channels), buses: records(engine.buses), cue: engine.cue, hotkeys, hotkeyStepDB: 2 };

    const page = createPageStore({ call: engine.call, t });
    const reloaded = createPresetActions(page, t);
    const sentBefore = engine.log.length;
    expect(await reloaded.adoptRunning(mixer)).toBe(true);
    await settle();
    expect(engine.log.slice(sentBefore)).toEqual([['SetHotkeys', hotkeys, 2]]);
    const s = page.get();
    expect(s.channels.map(channelToEngine)).toEqual(mixer.channels);
    expect(s.buses.map(busToEngine)).toEqual(mixer.buses);
    expect(cueToEngine(s.cue)).toEqual(mixer.cue);
    expect(await reloaded.adoptRunning({ channels: [], buses: [] })).toBe(false);
  });
});

describe('saving', () => {
  function saver({ quick, dialog, auto }) {
    const { engine, store, actions, toasts } = setup({
      devices: {
        ops: {
          SavePresetQuick: () => quick,
          SavePreset: () => dialog,
        },
      },
    });
    return { engine, store, actions, toasts, auto };
  }

  it.each([
    ['remembered preset: quick save', { quick: '/home/u/live.json', dialog: '/x/y.json', auto: preset([savedChannel(1, 'A')]) }, ['SavePresetQuick'], 'toast.saved{"name":"live.json"}'],
    ['nothing remembered: the dialog', { quick: '', dialog: 'C:\\p\\show.json', auto: {} }, ['SavePresetQuick', 'SavePreset'], 'toast.presetSaved{"name":"show.json"}'],
    ['auto-load failed: asks for a name, never writes over', { quick: '/home/u/live.json', dialog: '/x/new.json', auto: null }, ['SavePreset'], 'toast.presetSaved{"name":"new.json"}'],
    ['dialog cancelled: nothing shown', { quick: '', dialog: '', auto: null }, ['SavePreset'], undefined],
  ])('%s', async (_n, answers, ops, toast) => {
    const s = saver(answers);
    await s.actions.startupRestore(answers.auto);
    await s.actions.save();
    expect(s.engine.log.map((c) => c[0]).filter((op) => op.startsWith('SavePreset'))).toEqual(ops);
    expect(s.toasts.at(-1)).toBe(toast);
  });

  it('without audio neither SAVE nor SAVE AS writes, and both say why', async () => {
    const s = saver({ quick: '/home/u/live.json', dialog: '/home/u/live.json' });
    s.store.set({ audioStatus: { state: 'failed', error: 'audio context failed: Connection refused' } });
    await s.actions.startupRestore(preset([savedChannel(1, 'A')]));
    await s.actions.save();
    await s.actions.saveAs();
    expect(s.engine.log.map((c) => c[0]).filter((op) => op.startsWith('SavePreset'))).toEqual([]);
    expect(s.toasts).toEqual(['toast.noAudioSave', 'toast.noAudioSave']);
  });

  it('a preset holds the strips, collected plug-in states and only bindings with live targets', async () => {
    const { engine, store, actions } = setup({ devices: { ops: { SavePreset: () => '/p.json' } } });
    await actions.apply(preset([savedChannel(1, 'A', { fxChain: [{ path: '/a.clap', id: 'a', name: 'A', state: 'b2xk' }] })]));
    const id = store.get().channels[0].id;
    engine.channels.get(id).slots[0].state = 'bmV3';
    store.setHotkeys([{ target: `ch:${id}`, action: 'mute', keys: 'KeyA' }, { target: 'ch:99', action: 'mute', keys: 'KeyB' }, { target: 'bus:0', action: 'up', keys: '' }], 2);
    store.set({ lufsTarget: -23 });
    await actions.saveAs();
    const saved = engine.log.find((c) => c[0] === 'SavePreset')[1];
    expect(saved.channels[0].fxChain[0].state).toBe('bmV3');
    expect(saved.hotkeys).toEqual([{ target: `ch:${id}`, action: 'mute', keys: 'KeyA' }]);
    expect(saved).toMatchObject({ lufsTarget: -23, hotkeyStepDB: 2, buses: [{ index: 0, name: 'Bus 1' }] });
    expect(saved.cue).toMatchObject({ deviceId: '' });
  });
});

describe('a plug-in state that cannot be read', () => {
  // Slot 0 of every strip cannot be read (its plug-in is busy or hung); the
  // others answer a fresh state.
  const ops = {
    SavePreset: () => '/p.json',
    EffectState: (_kind, _index, slot) => {
      if (slot === 0) throw new Error('clap: a is not responding');
      return 'bmV3';
    },
  };
  const chain = [{ path: '/a.clap', id: 'a', name: 'Slow', state: 'b2xk' }, { path: '/b.clap', id: 'b', name: 'Fine', state: 'b2xk' }];

  it('keeps the last known state in a saved preset and names the plug-in', async () => {
    const { engine, actions, toasts } = setup({ devices: { ops } });
    await actions.apply(preset([savedChannel(1, 'Vox', { fxChain: chain })], { buses: [{ index: 0, name: 'Bus 1', deviceId: '', fxChain: chain }] }));
    await actions.saveAs();
    const saved = engine.log.find((c) => c[0] === 'SavePreset')[1];
    expect(saved.channels[0].fxChain.map((f) => f.state)).toEqual(['b2xk', 'bmV3']);
    expect(saved.buses[0].fxChain.map((f) => f.state)).toEqual(['b2xk', 'bmV3']);
    expect(toasts.slice(-2)).toEqual(['toast.presetSaved{"name":"p.json"}', 'toast.stateMissing{"names":"Slow (Vox), Slow (BUS 1)"}']);
  });

  it('keeps the state read by an earlier save, not the one the preset came with', async () => {
    let busy = false;
    const flaky = {
      SavePreset: () => '/p.json',
      EffectState: () => {
        if (busy) throw new Error('clap: a is not responding');
        return 'cmVhZA==';
      },
    };
    const { engine, actions } = setup({ devices: { ops: flaky } });
    await actions.apply(preset([savedChannel(1, 'Vox', { fxChain: chain })]));
    await actions.saveAs();
    busy = true;
    await actions.saveAs();
    const saved = engine.log.filter((c) => c[0] === 'SavePreset').at(-1)[1];
    expect(saved.channels[0].fxChain.map((f) => f.state)).toEqual(['cmVhZA==', 'cmVhZA==']);
  });

  it.each([
    ['an input', (a, s) => a.duplicateInput(s.channels[0].id), (s) => s.channels[1].fxChain],
    ['an output', (a) => a.duplicateOutput(0), (s) => s.buses[1].fxChain],
  ])('duplicating %s copies the last known state and names the plug-in', async (_what, duplicate, copied) => {
    const { store, actions, toasts } = setup({ devices: { ops } });
    await actions.apply(preset([savedChannel(1, 'Vox', { fxChain: chain })], { buses: [{ index: 0, name: 'Bus 1', deviceId: '', fxChain: chain }] }));
    await duplicate(actions, store.get());
    expect(copied(store.get()).map((f) => f.state)).toEqual(['b2xk', 'bmV3']);
    expect(toasts.at(-1)).toBe('toast.stateMissing{"names":"Slow"}');
  });
});

describe('a plug-in state that does not load', () => {
  // Per slot: the plug-in thread is busy, the plug-in refuses the state, the
  // plug-in cannot be loaded at all, or all is well.
  const busy = 'clap: a cannot be reached: the plug-in thread is busy';
  const ops = {
    SetEffectSlot: (_kind, _index, slot) => (slot === 2 ? 'clap: cannot open /gone.clap' : ''),
    SetEffectState: (_kind, _index, slot) => {
      if (slot === 0) throw new Error(busy);
      return slot !== 1;
    },
    LoadPreset: () => null,
  };
  const chain = [
    { path: '/a.clap', id: 'a', name: 'Slow', state: 'b2xk' },
    { path: '/b.clap', id: 'b', name: 'Picky', state: 'b2xk' },
    { path: '/gone.clap', id: 'g', name: '', state: 'b2xk' },
    { path: '/d.clap', id: 'd', name: 'Fine', state: 'b2xk' },
  ];
  const why = (where) => `Slow (${where}): state.busy; Picky (${where}): state.refused; g (${where}): clap: cannot open /gone.clap`;
  const mixer = preset([savedChannel(1, 'Vox', { fxChain: chain })], { buses: [{ index: 0, name: 'Stage', deviceId: '', fxChain: chain }] });

  it('LOAD names each plug-in and why, after its own message', async () => {
    const { actions, toasts } = setup({ devices: { ops: { ...ops, LoadPreset: () => mixer } } });
    await actions.load();
    expect(toasts.slice(-2)).toEqual(['toast.presetLoaded', `toast.stateNotLoaded${JSON.stringify({ names: `${why('Stage')}; ${why('Vox')}` })}`]);
  });

  it('the start-up restore answers the same message, for the page to leave standing', async () => {
    const { actions } = setup({ devices: { ops } });
    expect(await actions.startupRestore(mixer)).toBe(`toast.stateNotLoaded${JSON.stringify({ names: `${why('Stage')}; ${why('Vox')}` })}`);
    const fine = setup();
    expect(await fine.actions.startupRestore(mixer)).toBe(true);
  });

  it.each([
    ['an input', (a, s) => a.duplicateInput(s.channels[0].id), 'Vox 2'],
    ['an output', (a) => a.duplicateOutput(0), 'Stage 2'],
  ])('duplicating %s names what its copy did not take', async (_what, duplicate, where) => {
    const { store, actions, toasts } = setup({ devices: { ops: { ...ops, EffectState: () => 'b2xk' } } });
    await actions.apply(mixer);
    await duplicate(actions, store.get());
    expect(toasts.at(-1)).toBe(`toast.stateNotLoaded${JSON.stringify({ names: why(where) })}`);
  });
});

describe('adding, duplicating and removing strips', () => {
  const devices = {
    inputs: [
      { id: 'mon-a', name: 'Monitor A', isLoopback: true, isDefault: true },
      { id: 'mic', name: 'Mic' },
    ],
    outputs: [{ id: 'a', name: 'A', isDefault: true }],
  };

  it('"+ INPUT" prefers an input that is not a loopback and not a bus device', async () => {
    const { store, actions } = setup();
    store.set({ inputs: devices.inputs, outputs: devices.outputs, buses: [newBus(0)], channels: [newChannel({ id: 1, name: 'CH 7' })] });
    await actions.addInput();
    expect(store.get().channels.at(-1)).toMatchObject({ name: 'CH 8', deviceId: 'mic', buses: [0] });
  });

  it('a refused channel is not added and says so', async () => {
    const { store, actions, toasts } = setup({ refuse: () => true });
    await actions.addInput();
    expect([store.get().channels, toasts]).toEqual([[], ['toast.chFailed']]);
  });

  it('"+ OUTPUT" takes the lowest free index, on no device once a bus exists; nothing at 16', async () => {
    const { store, actions } = setup();
    await actions.addOutput();
    store.setBuses([...store.get().buses, newBus(2)]);
    await actions.addOutput();
    expect(store.get().buses.map((b) => [b.index, b.deviceId])).toEqual([[0, ''], [1, 'none'], [2, '']]);
    store.setBuses(Array.from({ length: 16 }, (_, i) => newBus(i)));
    await actions.addOutput();
    expect(store.get().buses).toHaveLength(16);
  });

  it('duplicating an input copies settings, not the source, and restores its plug-ins', async () => {
    const { engine, store, actions, toasts } = setup();
    await actions.apply(preset([savedChannel(1, 'CH 8', { deviceId: 'mic', gainDB: 6, solo: true, busSends: { 0: -3 }, fxChain: [{ path: '/a', id: 'a', name: 'A', state: 'eA==' }] }), savedChannel(2, 'CH 9')]));
    const src = store.get().channels[0];
    await actions.duplicateInput(src.id);
    const copy = store.get().channels[1];
    expect(copy).toMatchObject({ name: 'CH 10', deviceId: 'none', gainDB: 6, solo: false, busSends: { 0: -3 } });
    expect(engine.channels.get(copy.id).slots[0].state).toBe('eA==');
    expect(toasts.at(-1)).toBe('toast.duplicated{"name":"CH 10"}');
  });

  it('duplicating an output routes its channels to the copy at the same level', async () => {
    const { engine, store, actions, toasts } = setup();
    await actions.apply(preset([savedChannel(1, 'A', { busAssignments: [0], busSends: { 0: -4 } }), savedChannel(2, 'B', { busAssignments: [] })]));
    await actions.duplicateOutput(0);
    await settle();
    const [a, b] = store.get().channels;
    expect([a.buses, a.busSends, b.buses]).toEqual([[0, 1], { 0: -4, 1: -4 }, []]);
    expect(engine.channels.get(a.id)).toMatchObject({ busAssignments: [0, 1], busSends: { 0: -4, 1: -4 } });
    expect(store.get().buses[1]).toMatchObject({ index: 1, label: '', deviceId: 'none' });
    expect(toasts.at(-1)).toBe('toast.busDuplicated{"name":"BUS 2"}');
  });

  it('with 16 outputs, duplicating says all are in use', async () => {
    const { store, actions, toasts } = setup();
    store.setBuses(Array.from({ length: 16 }, (_, i) => newBus(i)));
    await actions.duplicateOutput(3);
    expect(toasts).toEqual(['toast.busFull{"n":16}']);
  });

  it('removing bus 3 removes it from every route and its bindings; the last bus stays', async () => {
    const { engine, store, actions } = setup();
    await actions.apply(preset([savedChannel(1, 'A', { busAssignments: [0, 3], busSends: { 3: -2 } })], {
      buses: [{ index: 0, name: 'Bus 1' }, { index: 3, name: 'Bus 4' }],
      hotkeys: [{ target: 'bus:3', action: 'mute', keys: 'KeyM' }, { target: 'bus:0', action: 'mute', keys: 'KeyN' }],
    }));
    actions.removeOutput(3);
    await settle();
    const a = store.get().channels[0];
    expect([a.buses, a.busSends, store.get().hotkeys.map((h) => h.target)]).toEqual([[0], { 3: -2 }, ['bus:0']]);
    expect(engine.channels.get(a.id).busAssignments).toEqual([0]);
    actions.removeOutput(0);
    expect(store.get().buses.map((b) => b.index)).toEqual([0]);
  });

  it('NEW leaves one bus on the default output, no channel and no binding', async () => {
    const { engine, store, actions } = setup();
    await actions.apply(preset([savedChannel(1, 'A')], {
      buses: [{ index: 4, name: 'x', deviceId: 'none' }],
      hotkeys: [{ target: 'bus:4', action: 'mute', keys: 'KeyM' }],
      cue: { deviceId: 'phones', deviceName: 'Phones', faderDB: -6 },
    }));
    await actions.newMixer();
    const s = store.get();
    expect([s.channels, s.hotkeys, s.buses.map((b) => [b.index, b.deviceId]), s.nextChannelNumber]).toEqual([[], [], [[0, '']], 1]);
    expect([engine.channels.size, [...engine.buses.keys()]]).toEqual([0, [0]]);
    // The cue the page still shows is playing again.
    expect(engine.cue).toMatchObject({ deviceId: 'phones', faderDB: -6 });
  });
});
