import { describe, expect, it } from 'vitest';
import { createPageStore } from '../store/page-store.js';
import { newBus, newChannel, newCue } from '../store/records.js';
import * as E from './edits.js';
import { chooseSource, sourceGroups, sourceKey } from './source.js';

const t = (k, v) => (v ? `${k}${JSON.stringify(v)}` : k);

// A page store on a recording bridge: every call answers at once.
function storeWith({ channel = {}, bus = {}, ...state } = {}) {
  const calls = [];
  const call = (op, ...args) => {
    calls.push([op, ...args]);
    return Promise.resolve(null);
  };
  const store = createPageStore({ call, t, timers: { setTimeout: () => 0, clearTimeout() {} } });
  store.set({ channels: [newChannel({ id: 7, name: 'Mic', ...channel })], buses: [newBus(0), newBus(1, bus)], ...state });
  return { store, calls };
}

const lastSent = (calls, op) => calls.filter((c) => c[0] === op).at(-1)?.[1];

const ch = (over = {}) => newChannel({ id: 7, name: 'Mic', ...over });

// Input strip: each element's change, and the fields of the engine record it
// must produce (the rest of the record stays as the new channel's).
const inputCases = [
  ['name', {}, () => ({ name: 'Vox' }), { name: 'Vox' }],
  ['gain knob while on', { gainOn: true }, () => ({ gainDB: E.stepValue(12.26, { min: -20, max: 40, step: 0.1 }) }), { gainDB: 12.3, gainEnabled: true }],
  ['gain ON toggle', {}, (c) => ({ gainOn: !c.gainOn }), { gainEnabled: true }],
  ['pan knob', { panOn: true }, () => ({ pan: -0.5 }), { pan: -0.5, panEnabled: true }],
  ['pan ON toggle', { panOn: true }, (c) => ({ panOn: !c.panOn }), { panEnabled: false }],
  ['LC toggle', {}, (c) => ({ lowCut: !c.lowCut }), { lowCut: true, lowCutHz: 80, lowCutSlope: 12 }],
  ['LC corner', { lowCut: true }, () => ({ lowCutHz: 120 }), { lowCut: true, lowCutHz: 120 }],
  ['LC slope', {}, () => ({ lowCutSlope: 24 }), { lowCutSlope: 24 }],
  ['route: add bus 1 keeps the list ascending', { buses: [0] }, (c) => ({ buses: E.toggleBus(c.buses, 1) }), { busAssignments: [0, 1] }],
  ['route: remove bus 0', { buses: [0, 1] }, (c) => ({ buses: E.toggleBus(c.buses, 0) }), { busAssignments: [1] }],
  ['route: add bus 0 before 1', { buses: [1] }, (c) => ({ buses: E.toggleBus(c.buses, 0) }), { busAssignments: [0, 1] }],
  ['send level', {}, (c) => ({ busSends: E.setSend(c.busSends, 1, -6) }), { busSends: { 1: -6 } }],
  ['send back to 0 dB removes busSends', { busSends: { 1: -6 } }, (c) => ({ busSends: E.setSend(c.busSends, 1, 0) }), {}],
  ['send to 0 keeps other levels', { busSends: { 1: -6, 0: 3 } }, (c) => ({ busSends: E.setSend(c.busSends, 1, 0) }), { busSends: { 0: 3 } }],
  ['mute', {}, (c) => ({ mute: !c.mute }), { mute: true }],
  ['solo', {}, (c) => ({ solo: !c.solo }), { solo: true }],
  ['fader', {}, () => ({ faderDB: E.stepValue(-12.3, E.FADER) }), { faderDB: -12.5 }],
  ['fader clamps', {}, () => ({ faderDB: E.stepValue(20, E.FADER) }), { faderDB: 6 }],
  ['network buffer', { netName: 'Stage', netAddr: '239.1.1.1' }, () => ({ netBufMs: 50 }), { netName: 'Stage', netAddr: '239.1.1.1', netBufMs: 50 }],
  ['input channel: mono 3', { deviceId: 'multi' }, () => E.parseChannelChoice('m2', 'inMono', 'inChan'), { deviceId: 'multi', inChan: 2, inMono: true }],
  ['input channel: pair 3+4', { deviceId: 'multi', inMono: true }, () => E.parseChannelChoice('s2', 'inMono', 'inChan'), { deviceId: 'multi', inChan: 2, inMono: false }],
  ['meter LUFS', {}, (c) => ({ meterLufs: !c.meterLufs }), { meterLufs: true }],
];

describe('input strip elements send the whole channel record', () => {
  it.each(inputCases)('%s', (_name, start, edit, expectFields) => {
    const { store, calls } = storeWith({ channel: start });
    store.changeChannel(7, edit(store.get().channels[0]));
    const sent = lastSent(calls, 'UpdateChannel');
    const base = storeWith({ channel: start }).store.get().channels[0];
    const expected = { ...recordOf(base), ...expectFields };
    if (!('busSends' in expectFields)) delete expected.busSends;
    expect(sent).toEqual(expected);
  });

  it('PFL travels alone by SetChannelPFL, never inside the record', () => {
    const { store, calls } = storeWith();
    store.changeChannel(7, { pfl: true });
    expect(calls).toEqual([['SetChannelPFL', 7, true]]);
  });
});

// The engine record of a page channel as the store maps it; the table above
// states only what differs from it.
function recordOf(c) {
  const { store, calls } = storeWith({ channel: c });
  store.changeChannel(7, {});
  return lastSent(calls, 'UpdateChannel');
}

const busCases = [
  ['label', {}, () => ({ label: ' Stage ' }), { name: 'Stage' }],
  ['empty label names the bus', { label: 'Stage' }, () => ({ label: '' }), { name: 'Bus 2' }],
  ['network only', { deviceId: 'dev-a', deviceName: 'A' }, (b) => E.chooseOutput(b, '__netonly', outs), { deviceId: 'none', deviceName: '', netOut: true }],
  ['device after network only switches sending off', { deviceId: 'none', netOut: true }, (b) => E.chooseOutput(b, 'dev-b', outs), { deviceId: 'dev-b', deviceName: 'B', netOut: false }],
  ['another device keeps sending on', { deviceId: 'dev-a', netOut: true, outChan: 2 }, (b) => E.chooseOutput(b, 'dev-b', outs), { deviceId: 'dev-b', deviceName: 'B', netOut: true, outChan: 0 }],
  ['default output', { deviceId: 'dev-a', deviceName: 'A' }, (b) => E.chooseOutput(b, '', outs), { deviceId: '', deviceName: '' }],
  ['output channel mono 2', { deviceId: 'dev-b' }, () => E.parseChannelChoice('m1', 'outMono', 'outChan'), { deviceId: 'dev-b', outChan: 1, outMono: true }],
  ['PEQ switch', {}, (b) => ({ peqOn: !b.peqOn }), { peqOn: true }],
  ['crossover mode', {}, () => ({ xoverMode: 'bp' }), { xoverMode: 'bp' }],
  ['crossover 5 Hz becomes 20', { xoverMode: 'hp' }, () => ({ xoverFreq: E.xoverFreq('5', 100) }), { xoverMode: 'hp', xoverFreq: 20 }],
  ['crossover 25000 becomes 20000', { xoverMode: 'lp' }, () => ({ xoverFreq: E.xoverFreq('25000', 100) }), { xoverMode: 'lp', xoverFreq: 20000 }],
  ['empty upper band-pass field becomes 3000', { xoverMode: 'bp', xoverFreq2: 5000 }, () => ({ xoverFreq2: E.xoverFreq('', 3000) }), { xoverMode: 'bp', xoverFreq2: 3000 }],
  ['crossover slope', {}, () => ({ xoverSlope: 48 }), { xoverSlope: 48 }],
  ['delay 1500 becomes 1000', {}, () => ({ delayMS: E.delayMs('1500') }), { delayMS: 1000 }],
  ['delay typed as 12.6 steps to whole milliseconds', {}, () => ({ delayMS: E.delayMs('12.6') }), { delayMS: 13 }],
  ['delay slider steps of 5', {}, () => ({ delayMS: E.stepValue(12, { min: 0, max: 1000, step: 5 }) }), { delayMS: 10 }],
  ['limiter box unchecked', {}, () => ({ limiterOff: true }), { limiterOff: true }],
  ['mute', {}, (b) => ({ mute: !b.mute }), { mute: true }],
  ['fader', {}, () => ({ faderDB: -3.5 }), { faderDB: -3.5 }],
];
const outs = [
  { id: 'dev-a', name: 'A', channels: 2 },
  { id: 'dev-b', name: 'B', channels: 4 },
];

describe('output strip elements send the whole bus record', () => {
  it.each(busCases)('%s', (_name, start, edit, expectFields) => {
    const { store, calls } = storeWith({ bus: start });
    store.changeBus(1, edit(store.get().buses[1]));
    const base = storeWith({ bus: start });
    base.store.changeBus(1, {});
    expect(lastSent(calls, 'SetBus')).toEqual({ ...lastSent(base.calls, 'SetBus'), ...expectFields });
  });
});

describe('cue strip elements send the whole cue record', () => {
  it.each([
    ['device', () => E.chooseCue('dev-a', outs), { deviceId: 'dev-a', deviceName: 'A' }],
    ['cue off', () => E.chooseCue('', outs), { deviceId: '', deviceName: '' }],
    ['limiter off', () => ({ limiterOff: true }), { limiterOff: true }],
    ['mute', () => ({ mute: true }), { mute: true }],
    ['fader', () => ({ faderDB: -10 }), { faderDB: -10 }],
  ])('%s', (_name, edit, expectFields) => {
    const { store, calls } = storeWith({ cue: newCue() });
    store.changeCue(edit());
    expect(lastSent(calls, 'SetCue')).toEqual({
      deviceId: '', deviceName: '', faderDB: 0, mute: false, eqMode: 0, eqGains: Array(11).fill(0), eqEnabled: false, limiterOff: false,
      ...expectFields,
    });
  });
});

describe('read-outs', () => {
  it.each([
    [0.015, 'C'], [-0.5, 'L50'], [1, 'R100'], [0, 'C'], [-0.02, 'L2'],
  ])('pan %s shows %s', (pan, text) => expect(E.panText(pan)).toBe(text));
  it.each([
    [6, '+6dB'], [-3, '-3dB'], [0, '+0dB'], [-0.4, '+0dB'], [39.6, '+40dB'],
  ])('gain %s shows %s', (db, text) => expect(E.gainText(db)).toBe(text));
  it.each([
    [0, '0.0 dB'], [3, '+3.0 dB'], [-6.5, '-6.5 dB'],
  ])('send %s shows %s', (db, text) => expect(E.sendText(db)).toBe(text));
  it.each([
    [6, ['1+2', '3+4', '5+6'], 6],
    [2, ['1+2'], 2],
    [3, ['1+2'], 3],
  ])('a device with %s channels offers pairs %j and that many mono entries', (n, pairs, mono) => {
    const c = E.channelChoices(n);
    expect(c.stereo.map((s) => s.label)).toEqual(pairs);
    expect(c.mono).toHaveLength(mono);
  });
  it('a device with 1 channel offers no channel select', () => expect(E.channelChoices(1)).toBeNull());
  it('the loop warning names buses from 1', () => expect(E.loopBusText([0, 2])).toBe('1, 3'));
  it('the PEQ button counts filters that are on', () => expect(E.peqOnCount([{ on: true }, { on: false }, { on: true }])).toBe(2));
  it.each([
    [{ ok: true, bufferMs: 48.6, ppm: -3.4, lost: 0 }, true, { lit: true, text: '49 ms · -3 ppm' }],
    [{ ok: true, bufferMs: 20, ppm: 2, lost: 5 }, true, { lit: true, text: '20 ms · +2 ppm · net.lost{"n":5}' }],
    [{ ok: false }, true, { lit: false, text: 'net.noSignal' }],
    [{ ok: true }, false, { lit: false, text: 'net.off' }],
  ])('network line %j (network on: %s)', (info, on, want) => expect(E.netLine(info, on, t)).toEqual(want));
});

describe('source select', () => {
  const inputs = [
    { id: 'mic', name: 'Mic In', channels: 6 },
    { id: 'out-a.mon', name: 'Monitor of A', isLoopback: true },
  ];
  const streams = [{ name: 'Stage', addr: '239.1.1.1', port: 5004, rate: 48000, chans: 2, bits: 24, direct: false, local: true }];
  const io = (answers = {}) => {
    const seen = { alerts: [], toasts: [], confirms: [] };
    return {
      seen,
      t,
      call: async (op) => answers[op],
      alert: (m) => seen.alerts.push(m),
      toast: (m) => seen.toasts.push(m),
      confirm: async (m) => {
        seen.confirms.push(m);
        return answers.confirm;
      },
    };
  };

  it.each([
    [{ netName: 'Stage', sckPid: 5 }, '__net_Stage'],
    [{ netAddr: '10.0.0.2' }, '__net_10.0.0.2'],
    [{ sckPid: -1, deviceId: 'x' }, '__sck_system__'],
    [{ sckPid: 42 }, '__sck_app_42'],
    [{ deviceId: 'none' }, 'none'],
    [{ deviceId: 'mic' }, 'mic'],
  ])('the key of %j is %s', (fields, key) => expect(sourceKey(ch(fields))).toBe(key));

  it('a vanished stream stays selectable with a warning; a missing device is disabled', () => {
    const g = sourceGroups(ch({ netName: 'Gone' }), { inputs, netOn: true, streams }, t);
    expect(g.map((x) => x.label)).toEqual(['group.special', 'group.network', 'group.devices']);
    expect(g[1].options.map((o) => o.label)).toEqual(['⚠ Gone', '🌐 Stage (net.thisMac)']);
    const d = sourceGroups(ch({ deviceId: 'unplugged' }), { inputs }, t).at(-1).options;
    expect(d[1]).toEqual({ value: 'unplugged', label: '⚠ opt.deviceMissing', disabled: true });
  });

  it('a channel on the default input (empty id) names that, not the first entry', () => {
    const d = sourceGroups(ch({ deviceId: '' }), { inputs }, t).at(-1).options;
    expect(d.filter((o) => o.value === sourceKey(ch({ deviceId: '' })))).toEqual([{ value: '', label: 'opt.defaultIn' }]);
    const mic = sourceGroups(ch({ deviceId: 'mic' }), { inputs }, t).at(-1).options;
    expect(mic.some((o) => o.value === '')).toBe(false);
  });

  it('without application capture or network, only special and device groups show', () => {
    const g = sourceGroups(ch(), { inputs, sckSupported: false, apps: [{ pid: 3, name: 'player' }], netOn: false, streams: [] }, t);
    expect(g.map((x) => x.label)).toEqual(['group.special', 'group.devices']);
    expect(g[0].options.map((o) => o.value)).toEqual(['__system__']);
  });

  it('an application source stays shown where capture is not offered', () => {
    const app = sourceGroups(ch({ sckPid: 9, sckAppName: 'radio' }), { inputs, sckSupported: false }, t);
    const all = sourceGroups(ch({ sckPid: -1 }), { inputs, sckSupported: false }, t);
    expect(app[1].options.map((o) => o.value)).toEqual(['__sck_app_9']);
    expect(all[0].options.map((o) => o.value)).toEqual(['__sck_system__', '__system__']);
  });

  it('network on without streams offers a disabled "none" entry', () => {
    const g = sourceGroups(ch(), { inputs, netOn: true, streams: [] }, t);
    expect(g[1].options).toEqual([{ value: '__net_none__', label: 'net.none', disabled: true }]);
  });

  it('an application not running any more stays listed by its saved name', () => {
    const g = sourceGroups(ch({ sckPid: 9, sckAppName: 'radio' }), { inputs, sckSupported: true, apps: [{ pid: 3, name: 'player' }] }, t);
    expect(g[1].options.map((o) => o.label)).toEqual(['🎵 radio', '🎵 player']);
  });

  it.each([
    ['first stream of a sound-card channel sets 200 ms', {}, '__net_Stage', {}, { netName: 'Stage', netPort: 5004, netBufMs: 200 }],
    ['another stream keeps the buffer', { netName: 'Old', netBufMs: 50 }, '__net_Stage', {}, { netName: 'Stage', netBufMs: undefined }],
    ['a new device resets the input channel', { deviceId: 'mic', inChan: 4, inMono: true }, 'mic', {}, { deviceId: 'mic', deviceName: 'Mic In', inChan: 0, inMono: false }],
    ['no input', { deviceId: 'mic' }, 'none', {}, { deviceId: 'none', deviceName: '' }],
    ['system cable routed', {}, '__system__', { RouteSystemAudio: 'cable-out' }, { deviceId: 'cable-out', sckPid: 0 }],
    ['all system audio', {}, '__sck_system__', { SCKRequestAccess: true }, { deviceId: '', sckPid: -1 }],
    ['an application', {}, '__sck_app_3', { SCKRequestAccess: true }, { sckPid: 3, sckAppName: 'player' }],
    ['loopback of a bus device, confirmed', {}, 'out-a.mon', { confirm: true }, { deviceId: 'out-a.mon', isLoopback: true }],
  ])('%s', async (_n, start, value, answers, want) => {
    const fields = await chooseSource(ch(start), value, { inputs, streams, apps: [{ pid: 3, name: 'player' }], busDevices: new Set(['out-a.mon']) }, io(answers));
    for (const [k, v] of Object.entries(want)) expect(fields[k]).toBe(v);
  });

  it.each([
    ['no cable: alert and no change', '__system__', {}, 'alert.cable'],
    ['capture refused: alert and no change', '__sck_app_3', { SCKRequestAccess: false }, 'alert.sckPerm'],
    ['loop question declined', 'out-a.mon', { confirm: false }, null],
  ])('%s', async (_n, value, answers, alert) => {
    const x = io(answers);
    const fields = await chooseSource(ch({ deviceId: 'mic' }), value, { inputs, apps: [{ pid: 3, name: 'player' }], busDevices: new Set(['out-a.mon']) }, x);
    expect(fields).toBeNull();
    expect(x.seen.alerts).toEqual(alert ? [alert] : []);
  });

  it('all system audio warns about the double output unless the tap mode is on', async () => {
    const a = io({ SCKRequestAccess: true });
    await chooseSource(ch(), '__sck_system__', { tapMode: false }, a);
    const b = io({ SCKRequestAccess: true });
    await chooseSource(ch(), '__sck_system__', { tapMode: true }, b);
    expect([a.seen.toasts, b.seen.toasts]).toEqual([['toast.doubleOut'], []]);
  });
});
