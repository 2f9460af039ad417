import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore } from './page-store.js';
import { newBus, newChannel } from './records.js';

// A fake application object: records calls, answers from a table (missing
// operations answer null, as the bridge does).
function fakeApp(answers = {}) {
  const calls = [];
  const call = (method, ...args) => {
    calls.push([method, ...args]);
    const a = answers[method];
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(typeof a === 'function' ? a(...args) : a ?? null);
  };
  const names = () => calls.map((c) => c[0]);
  return { calls, call, names };
}
const t = (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key);
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('whole-record updates', () => {
  it('sends the merged channel record, and PFL alone by its own call', async () => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    s.setChannels([newChannel({ id: 7, name: 'Vox' })]);
    s.changeChannel(7, { faderDB: -6, mute: true });
    await flush();
    s.changeChannel(7, { pfl: true });
    await flush();
    expect(app.calls[0][0]).toBe('UpdateChannel');
    expect(app.calls[0][1]).toMatchObject({ id: 7, name: 'Vox', faderDB: -6, mute: true, busAssignments: [0] });
    expect(app.calls[1]).toEqual(['SetChannelPFL', 7, true]);
    expect(s.get().channels[0]).toMatchObject({ faderDB: -6, mute: true, pfl: true });
  });

  it('keeps buses sorted and sends the mapped bus', async () => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    s.setBuses([newBus(3), newBus(0)]);
    expect(s.get().buses.map((b) => b.index)).toEqual([0, 3]);
    s.changeBus(3, { label: 'Stage' });
    await flush();
    expect(app.calls).toEqual([['SetBus', expect.objectContaining({ index: 3, name: 'Stage' })]]);
  });

  it.each([
    ['a bus plays on the cue device', 'dev-a', true],
    ['no bus plays on it', 'dev-b', false],
    ['cue switched off', '', false],
  ])('cue device: %s', async (_, deviceId, warned) => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    s.setBuses([newBus(0, { deviceId: 'dev-a' })]);
    s.changeCue({ deviceId });
    expect(s.get().status).toBe(warned ? 'toast.cueDouble' : '');
    await flush();
    expect(app.calls[0]).toEqual(['SetCue', expect.objectContaining({ deviceId })]);
  });

  it.each([
    ['a known channel takes fader and mute', { kind: 'ch', id: 7, faderDB: -12, mute: true }, { ch: { faderDB: -12, mute: true } }],
    ['a bus is found by its index', { kind: 'bus', id: 2, faderDB: 3, mute: false }, { bus: { faderDB: 3 } }],
    ['an unknown channel changes nothing', { kind: 'ch', id: 99, faderDB: -12, mute: true }, {}],
  ])('control:applied: %s', async (_, ev, expected) => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    s.setChannels([newChannel({ id: 7 })]);
    s.setBuses([newBus(2)]);
    const before = s.get();
    s.controlApplied(ev);
    if (expected.ch) expect(s.get().channels[0]).toMatchObject(expected.ch);
    if (expected.bus) expect(s.get().buses[0]).toMatchObject(expected.bus);
    if (!expected.ch && !expected.bus) expect(s.get()).toBe(before);
    await flush();
    expect(app.calls).toEqual([]); // nothing is sent back
  });
});

describe('levels answers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const answer = (over) => ({ channels: {}, buses: [], loud: {}, cue: -120, drops: 0, underruns: 0, heals: 0, ratepins: 0, ...over });

  it.each([
    ['heals 0 then 2 then 2 shows one message', [{ heals: 0 }, { heals: 2 }, { heals: 2 }], ['', 'toast.healed', 'toast.healed']],
    ['the first value above 0 already shows it', [{ heals: 1 }], ['toast.healed']],
    ['the first rate-pin count is only the baseline', [{ ratepins: 3 }, { ratepins: 3 }], ['', '']],
    ['a later, larger rate-pin count shows the rate', [{ ratepins: 3 }, { ratepins: 4 }], ['', 'toast.ratePinned {"sr":"48.0"}']],
  ])('%s', (_, seq, shown) => {
    const s = createPageStore({ call: fakeApp().call, t });
    const seen = seq.map((over) => {
      s.onLevels(answer(over));
      return s.get().status;
    });
    expect(seen).toEqual(shown);
  });

  it('hides a status message after 3 s, restarted by a newer one', () => {
    const s = createPageStore({ call: fakeApp().call, t });
    s.showStatus('one');
    vi.advanceTimersByTime(2000);
    s.showStatus('two');
    vi.advanceTimersByTime(2500);
    expect(s.get().status).toBe('two');
    vi.advanceTimersByTime(600);
    expect(s.get().status).toBe('');
  });

  // Steps: [action, argument]; 'wait' advances the clock by ms. The message
  // left after the steps, and whether it is an error.
  it.each([
    ['an error stays however long it is left', [['showError', 'failed'], ['wait', 60000]], ['failed', true]],
    ['dismissing an error clears it', [['showError', 'failed'], ['dismissStatus'], ['wait', 10]], ['', false]],
    ['a note after an error replaces it and goes', [['showError', 'failed'], ['showStatus', 'saved'], ['wait', 3100]], ['', false]],
    ['an error after a note stays', [['showStatus', 'saving'], ['showError', 'failed'], ['wait', 3100]], ['failed', true]],
    ['a note being read stays', [['showStatus', 'long'], ['holdStatus', true], ['wait', 10000]], ['long', false]],
    ['a note shown while pointed at stays', [['holdStatus', true], ['showStatus', 'long'], ['wait', 10000]], ['long', false]],
    ['a note read goes 3 s after the pointer left', [['showStatus', 'long'], ['holdStatus', true], ['wait', 10000],
      ['holdStatus', false], ['wait', 2900]], ['long', false]],
    ['… and then goes', [['showStatus', 'long'], ['holdStatus', true], ['holdStatus', false], ['wait', 3100]], ['', false]],
  ])('status message: %s', (_, steps, want) => {
    const s = createPageStore({ call: fakeApp().call, t });
    for (const [what, arg] of steps) {
      if (what === 'wait') vi.advanceTimersByTime(arg);
      else s[what](arg);
    }
    expect([s.get().status, s.get().statusError]).toEqual(want);
  });

  it('redraws nothing for an unchanged summary and feeds the level store every time', () => {
    const s = createPageStore({ call: fakeApp().call, t });
    let redraws = 0;
    let levelUpdates = 0;
    s.subscribe(() => redraws++);
    s.levels.subscribe(() => levelUpdates++);
    s.onLevels(answer({ drops: 2, channels: { 1: -20 } }));
    s.onLevels(answer({ drops: 2, channels: { 1: -18 } }));
    expect([redraws, levelUpdates]).toEqual([1, 2]);
    expect(s.get().summary).toEqual({ loops: {}, busLoop: 0, drops: 2, underruns: 0 });
  });
});

describe('start sequence and polls', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const doc = (state = 'visible') => ({ visibilityState: state, documentElement: { classList: { add() {} } } });

  it('without a preset creates bus 0 on the default output, unsuspends hotkeys and registers none', async () => {
    const app = fakeApp({ AutoLoadPreset: { buses: [], channels: [] } });
    const s = createPageStore({ call: app.call, t });
    const stop = s.start(doc());
    await vi.advanceTimersByTimeAsync(10);
    expect(s.get().buses).toEqual([newBus(0)]);
    expect(app.calls).toContainEqual(['SetBus', expect.objectContaining({ index: 0, deviceId: '', name: 'Bus 1' })]);
    expect(app.calls).toContainEqual(['SuspendHotkeys', false]);
    expect(app.calls).toContainEqual(['SetHotkeys', [], 1]);
    stop();
  });

  it.each([
    ['applied', true, 'toast.lastPreset'],
    ['applied, with a message to leave standing', 'a plug-in state did not load', 'a plug-in state did not load'],
  ])('applies a stored preset through the presets module: %s', async (_, answer, status) => {
    const preset = { buses: [{ index: 0 }], channels: [] };
    const app = fakeApp({ AutoLoadPreset: preset });
    const s = createPageStore({ call: app.call, t });
    const applied = [];
    const loadingWhileApplied = [];
    s.setPresetApplier(async (p) => loadingWhileApplied.push(s.get().loading) && applied.push(p) > 0 && answer);
    expect(s.get().loading).toBe(true);
    const stop = s.start(doc());
    await vi.advanceTimersByTimeAsync(10);
    expect(applied).toEqual([preset]);
    // The half-built mixer is never shown as the mixer.
    expect(loadingWhileApplied).toEqual([true]);
    expect(s.get().loading).toBe(false);
    expect(s.get().status).toBe(status);
    expect(app.names()).not.toContain('SetBus');
    stop();
  });

  it.each([
    ['a running mixer is taken over', true, { adopted: 1, AutoLoadPreset: 0, emptyHotkeys: 0 }],
    ['an empty one falls back to the last preset', false, { adopted: 1, AutoLoadPreset: 1, emptyHotkeys: 0 }],
  ])('page loaded again: %s', async (_, takes, want) => {
    const mixer = { buses: [{ index: 0 }], channels: [] };
    const app = fakeApp({ RunningMixer: mixer });
    const s = createPageStore({ call: app.call, t });
    let adopted = 0;
    s.setMixerAdopter(async (m) => m === mixer && ++adopted > 0 && takes);
    s.setPresetApplier(async () => false);
    const stop = s.start(doc());
    await vi.advanceTimersByTimeAsync(10);
    const emptyHotkeys = app.calls.filter((c) => c[0] === 'SetHotkeys' && c[1].length === 0).length;
    expect({ adopted, AutoLoadPreset: app.names().filter((n) => n === 'AutoLoadPreset').length, emptyHotkeys }).toEqual(want);
    expect(app.calls).toContainEqual(['SuspendHotkeys', false]);
    stop();
  });

  it('starts with bus 0 when the presets module applied nothing, and shows it a null answer', async () => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    const seen = [];
    s.setPresetApplier(async (p) => seen.push(p) < 0);
    const stop = s.start(doc());
    await vi.advanceTimersByTimeAsync(10);
    expect(seen).toEqual([null]);
    expect(s.get().buses.map((b) => b.index)).toEqual([0]);
    expect(s.get().status).toBe('');
    stop();
  });

  it.each([
    ['visible', 1000, { Levels: 10, NetEnabled: 1 + 0, ListInputDevices: 1 }],
    ['hidden', 10000, { Levels: 10, NetEnabled: 1 + 1, ListInputDevices: 1 }],
  ])('poll periods while %s', async (state, ms, expected) => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    const stop = s.start(doc(state));
    await vi.advanceTimersByTimeAsync(ms);
    const count = (n) => app.names().filter((x) => x === n).length;
    expect({
      Levels: count('Levels'),
      NetEnabled: count('NetEnabled'),
      ListInputDevices: count('ListInputDevices'),
    }).toEqual(expected);
    stop();
  });

  it('asks for an update 5 s after start and then hourly; a version becomes the offer', async () => {
    const app = fakeApp({ CheckForUpdate: { version: '1.43.0' } });
    const s = createPageStore({ call: app.call, t });
    const stop = s.start(doc());
    const count = () => app.names().filter((x) => x === 'CheckForUpdate').length;
    await vi.advanceTimersByTimeAsync(4900);
    expect(count()).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(count()).toBe(1);
    expect(s.get().update).toEqual({ version: '1.43.0' });
    // The hour's 36000 level polls run without a pause between them (each
    // finds the one before still busy): a pause each takes minutes on a
    // loaded machine. The check itself is a call made when its timer fires.
    vi.advanceTimersByTime(3600 * 1000 - 200);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(count()).toBe(2);
    stop();
  });

  it('clears the network state when the switch is off and keeps statuses by channel and bus when on', async () => {
    let on = true;
    const app = fakeApp({
      NetEnabled: () => on,
      NetStreams: [{ name: 'Stage' }],
      NetInputs: [{ channel: 4, ok: true }],
      NetOutputs: null,
    });
    const s = createPageStore({ call: app.call, t });
    const stop = s.start(doc());
    await vi.advanceTimersByTimeAsync(10);
    expect(s.get()).toMatchObject({ netOn: true, netStreams: [{ name: 'Stage' }], netIn: { 4: { ok: true } }, netOut: {} });
    on = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.get()).toMatchObject({ netOn: false, netStreams: [], netIn: {}, netOut: {} });
    stop();
  });

  it('saves the window size once, 600 ms after the last resize', async () => {
    const app = fakeApp();
    const s = createPageStore({ call: app.call, t });
    const win = new EventTarget();
    const stop = s.watchResize(win);
    win.dispatchEvent(new Event('resize'));
    await vi.advanceTimersByTimeAsync(500);
    win.dispatchEvent(new Event('resize'));
    await vi.advanceTimersByTimeAsync(500);
    expect(app.names()).not.toContain('PersistWindowSize');
    await vi.advanceTimersByTimeAsync(200);
    expect(app.names().filter((n) => n === 'PersistWindowSize')).toHaveLength(1);
    stop();
  });
});

describe('start', () => {
  // Timers that run every pause at once and no poll.
  const instant = {
    setTimeout: (fn) => (queueMicrotask(fn), 0),
    clearTimeout: () => {},
    setInterval: () => 0,
    clearInterval: () => {},
  };
  const settle = () => new Promise((r) => setTimeout(r, 20));

  it.each([
    ['audio failed: no preset asked for, no bus built, the reason kept', ['starting', 'failed'], false],
    ['audio running after a wait: the remembered preset is asked for', ['starting', 'starting', 'running'], true],
  ])('%s', async (_, states, restores) => {
    const seen = states.slice();
    const app = fakeApp({
      AudioStatus: () => {
        const state = seen.length > 1 ? seen.shift() : seen[0];
        return { state, error: state === 'failed' ? 'audio context failed: Connection refused' : '' };
      },
    });
    const s = createPageStore({ call: app.call, t, timers: instant });
    const stop = s.start(null);
    await settle();
    stop();
    expect(app.names().filter((n) => n === 'AudioStatus')).toHaveLength(states.length);
    expect(app.names().includes('AutoLoadPreset')).toBe(restores);
    expect(app.names().includes('SetBus')).toBe(restores);
    expect(s.get().audioStatus).toEqual(restores ? { state: 'running', error: '' }
      : { state: 'failed', error: 'audio context failed: Connection refused' });
    // Either way the start has ended: no loading state is left standing.
    expect(s.get().loading).toBe(false);
  });
});

describe('plug-in scan', () => {
  const settle = () => new Promise((r) => setTimeout(r, 20));
  it.each([
    ['a list replaces the page\'s', [{ id: 'b' }], [{ id: 'b' }], ''],
    ['a scan that could not finish says why and keeps the list',
      new Error('clap: the plug-ins could not all be listed: the plug-in thread is busy'), [{ id: 'a' }],
      'clap: the plug-ins could not all be listed: the plug-in thread is busy'],
  ])('%s', async (_, answer, plugins, status) => {
    const app = fakeApp({ AudioStatus: { state: 'failed', error: 'x' }, ScanClapPlugins: answer });
    const s = createPageStore({ call: app.call, t });
    s.set({ plugins: [{ id: 'a' }] });
    const stop = s.start(null);
    await settle();
    stop();
    expect(s.get().plugins).toEqual(plugins);
    expect(s.get().status).toBe(status);
    expect(s.get().statusError).toBe(status !== '');
  });
});
