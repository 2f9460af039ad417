// Rebuilding the mixer from a preset: devices found again by id or name,
// buses (each with its plug-ins) before the cue, the cue before the
// channels, the channels before the bindings, so every route and binding
// target exists when it is sent.
//
// A strip with plug-ins is sent muted and unmuted only once every slot has
// its saved state or parameters: a plug-in never plays at its defaults on a
// routed strip.
import { pluginThreadBusy } from '../fx/chain.js';
import { busToEngine, channelToEngine, cueToEngine, newBus, newChannel } from '../store/records.js';
import { slotLabel } from './build.js';
import { labelFromSavedName } from './naming.js';

const ELEVEN_ZEROS = () => Array(11).fill(0);
const quiet = (p) => Promise.resolve(p).catch(() => null);
const orDefault = (v, d) => (v === undefined || v === null ? d : v);
const nonZero = (v, d) => (typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : d);

// A saved device id in a device list: the id when empty, "none" or present;
// else the first device with exactly the saved name; else the saved id.
export function refindDevice(id, name, list) {
  const saved = id ?? '';
  if (!saved || saved === 'none' || list.some((d) => d.id === saved)) return saved;
  const byName = list.find((d) => d.name === name);
  return byName ? byName.id : saved;
}

const missing = (id, list) => !!id && id !== 'none' && !list.some((d) => d.id === id);

// The effect chain of a saved bus, also from the older single-effect fields.
export function savedChain(saved) {
  if (Array.isArray(saved.fxChain) && saved.fxChain.length > 0) return saved.fxChain;
  if (saved.fxId) return [{ path: saved.fxPath ?? '', id: saved.fxId, name: saved.fxId, params: saved.fxParams ?? {} }];
  return [];
}

export function busFromPreset(saved, outputs) {
  const d = newBus(saved.index);
  const take = (k) => orDefault(saved[k], d[k]);
  return {
    ...d,
    label: labelFromSavedName(saved.name),
    deviceId: refindDevice(saved.deviceId, saved.deviceName, outputs),
    deviceName: take('deviceName'),
    faderDB: take('faderDB'),
    mute: take('mute'),
    eqMode: take('eqMode'),
    eqGains: Array.isArray(saved.eqGains) && saved.eqGains.length > 0 ? saved.eqGains : ELEVEN_ZEROS(),
    delayMS: take('delayMS'),
    xoverMode: take('xoverMode'),
    xoverFreq: nonZero(saved.xoverFreq, d.xoverFreq),
    xoverFreq2: nonZero(saved.xoverFreq2, d.xoverFreq2),
    xoverSlope: nonZero(saved.xoverSlope, d.xoverSlope),
    limiterOff: take('limiterOff'),
    meterLufs: take('meterLufs'),
    peqOn: take('peqOn'),
    peq: Array.isArray(saved.peq) ? saved.peq : [],
    peqPreamp: take('peqPreamp'),
    netOut: take('netOut'),
    netName: take('netName'),
    netMulticast: take('netMulticast'),
    outChan: take('outChan'),
    outMono: take('outMono'),
    fxChain: savedChain(saved),
    webOut: false, // browser listening is switched on again by the user only
  };
}

// The page's cue record from a saved one, on the device `deviceId`.
function cueFromPreset(saved, deviceId) {
  return {
    deviceId,
    deviceName: saved.deviceName ?? '',
    faderDB: saved.faderDB ?? 0,
    mute: !!saved.mute,
    eqMode: saved.eqMode ?? 0,
    eqGains: Array.isArray(saved.eqGains) && saved.eqGains.length > 0 ? saved.eqGains : ELEVEN_ZEROS(),
    limiterOff: !!saved.limiterOff,
  };
}

const CHANNEL_FIELDS = [
  'name', 'deviceId', 'deviceName', 'isLoopback', 'sckPid', 'sckAppName', 'gainDB', 'pan', 'faderDB', 'eqMode',
  'mute', 'solo', 'talkback', 'lowCut', 'meterLufs', 'netName', 'netAddr', 'netPort', 'netRate', 'netChans',
  'netBits', 'netDirect', 'inChan', 'inMono',
];

export function channelFromPreset(saved) {
  const rec = newChannel();
  for (const k of CHANNEL_FIELDS) if (saved[k] !== undefined && saved[k] !== null) rec[k] = saved[k];
  rec.gainOn = !!saved.gainEnabled;
  rec.panOn = !!saved.panEnabled;
  rec.buses = Array.isArray(saved.busAssignments) ? saved.busAssignments.slice() : [0];
  rec.busSends = saved.busSends && typeof saved.busSends === 'object' ? { ...saved.busSends } : {};
  if (Array.isArray(saved.eqGains) && saved.eqGains.length > 0) rec.eqGains = saved.eqGains;
  rec.lowCutHz = nonZero(saved.lowCutHz, 80);
  rec.lowCutSlope = nonZero(saved.lowCutSlope, 12);
  rec.netBufMs = nonZero(saved.netBufMs, 200);
  rec.fxChain = Array.isArray(saved.fxChain) ? saved.fxChain : [];
  rec.pfl = false;
  return rec;
}

// Loads every slot of a chain in order with its state (or, without one, its
// parameters). Answers once all of it reached the engine. Each slot whose
// plug-in or saved state did not load is added to `notLoaded` as {label,
// error}: the call's error text, or null when the plug-in refused the state.
export async function restoreSlots(call, kind, index, chain, notLoaded = [], where = '') {
  for (let i = 0; i < (chain ?? []).length; i++) {
    const slot = chain[i];
    const note = (error) => notLoaded.push({ label: slotLabel(slot, where), error });
    const slotError = await Promise.resolve(call('SetEffectSlot', kind, index, i, slot.path ?? '', slot.id ?? '')).then(
      (text) => (typeof text === 'string' ? text : ''),
      (e) => String(e),
    );
    if (slotError) {
      note(slotError);
      continue;
    }
    if (slot.state) {
      const stateError = await Promise.resolve(call('SetEffectState', kind, index, i, slot.state)).then(
        (ok) => (ok === false ? null : undefined),
        (e) => String(e),
      );
      if (stateError !== undefined) note(stateError);
    } else {
      await Promise.all(
        Object.entries(slot.params ?? {}).map(([id, v]) => quiet(call('SetEffectParam', kind, index, i, Number.parseInt(id, 10), v))),
      );
    }
  }
}

// The status message naming what restoreSlots could not load, each with why:
// refused (the plug-in runs at its defaults), the plug-in thread busy (to be
// tried again once it is free), or the error's own text.
export function notLoadedText(notLoaded, t) {
  const why = (error) => {
    if (error === null) return t('state.refused');
    return pluginThreadBusy(error) ? t('state.busy') : error;
  };
  const names = notLoaded.map((n) => `${n.label}: ${why(n.error)}`).join('; ');
  return t('toast.stateNotLoaded', { names });
}

// Bindings after a restore: without keys dropped, channel targets moved to
// the new ids (dropped when that channel did not come back).
export function retargetBindings(bindings, idMap) {
  const out = [];
  for (const b of bindings ?? []) {
    if (!b?.keys) continue;
    const m = /^ch:(-?\d+)$/.exec(b.target ?? '');
    if (m) {
      const id = idMap.get(Number(m[1]));
      if (id === undefined) continue;
      out.push({ ...b, target: `ch:${id}` });
    } else out.push(b);
  }
  return out;
}

// store: the page store (get, set, call, showStatus, setChannels, setBuses,
// setHotkeys); t: texts. Answers when the whole preset reached the engine,
// with the plug-ins whose state did not load (see restoreSlots).
export async function applyPreset(store, preset, t) {
  const notLoaded = [];
  const { call } = store;
  const list = async (op) => {
    const v = await quiet(call(op));
    return Array.isArray(v) ? v : [];
  };
  const [inputs, outputs] = await Promise.all([list('ListInputDevices'), list('ListOutputDevices')]);
  const savedBuses = Array.isArray(preset.buses) ? preset.buses : [];
  const savedChannels = Array.isArray(preset.channels) ? preset.channels : [];

  const buses = savedBuses.map((b) => busFromPreset(b, outputs));
  for (const b of buses) {
    if (missing(b.deviceId, outputs)) store.showStatus(t('toast.deviceMissing', { name: `BUS ${b.index + 1}` }));
  }
  const channelDevices = savedChannels.map((c) => {
    if (c.isLoopback || c.sckPid > 0 || c.netName || c.netAddr) return c.deviceId ?? '';
    const id = refindDevice(c.deviceId, c.deviceName, inputs);
    if (missing(id, inputs)) store.showStatus(t('toast.deviceMissing', { name: c.name || 'CH' }));
    return id;
  });

  await quiet(call('ClearMixer'));
  store.setChannels([]);
  store.setBuses([]);

  for (const b of buses) {
    const live = busToEngine(b);
    const guarded = b.fxChain.length > 0 && !b.mute;
    await quiet(call('SetBus', guarded ? { ...live, mute: true } : live));
    await restoreSlots(call, 'bus', b.index, b.fxChain, notLoaded, b.label || `BUS ${b.index + 1}`);
    if (guarded) await quiet(call('SetBus', live));
  }
  store.setBuses(buses);

  const savedCue = preset.cue ?? { deviceId: '', faderDB: 0 };
  const cue = cueFromPreset(savedCue, refindDevice(savedCue.deviceId, savedCue.deviceName, outputs));
  if (cue.deviceId && !outputs.some((d) => d.id === cue.deviceId)) {
    store.showStatus(t('toast.deviceMissing', { name: 'CUE' }));
  }
  const target = preset.lufsTarget;
  store.set({ cue, lufsTarget: typeof target === 'number' && Number.isFinite(target) && target !== 0 ? target : -18 });
  await quiet(call('SetCue', cueToEngine(cue)));

  const apps = await list('ListSCKApps');
  let next = store.get().nextChannelNumber;
  const restored = [];
  const idMap = new Map();
  for (let i = 0; i < savedChannels.length; i++) {
    const saved = savedChannels[i];
    const rec = channelFromPreset(saved);
    rec.deviceId = channelDevices[i];
    if (saved.sckPid > 0 && saved.sckAppName) {
      const app = apps.find((a) => a.name === saved.sckAppName);
      if (app) rec.sckPid = app.pid;
      else {
        rec.sckPid = 0;
        store.showStatus(t('toast.appGone', { name: saved.sckAppName }));
      }
    }
    if (!rec.name) rec.name = `CH ${next++}`;
    rec.id = 0;
    const guarded = rec.fxChain.length > 0 && !rec.mute;
    const sent = channelToEngine(rec);
    const id = await quiet(call('AddChannel', guarded ? { ...sent, mute: true } : sent));
    if (typeof id !== 'number' || id <= 0) continue;
    rec.id = id;
    await restoreSlots(call, 'ch', id, rec.fxChain, notLoaded, rec.name);
    if (guarded) await quiet(call('UpdateChannel', channelToEngine(rec)));
    restored.push(rec);
    if (typeof saved.id === 'number') idMap.set(saved.id, id);
  }
  store.set({ nextChannelNumber: next });
  store.setChannels(restored);

  const step = preset.hotkeyStepDB > 0 ? preset.hotkeyStepDB : 1;
  store.setHotkeys(retargetBindings(preset.hotkeys, idMap), step);
  return notLoaded;
}

// Takes over the mixer the engine runs (RunningMixer's answer: the engine's
// own records): the page's records are made from them and nothing is sent,
// so every strip, device and plug-in keeps running as it is. Devices keep
// their ids (the engine plays on them now) and listening stays as it is.
export function adoptRunning(store, mixer) {
  const buses = (Array.isArray(mixer.buses) ? mixer.buses : []).map((b) => ({
    ...busFromPreset(b, []), // an empty device list keeps every id
    webOut: !!b.webOut,
  }));
  const channels = (Array.isArray(mixer.channels) ? mixer.channels : []).map((c) => ({
    ...channelFromPreset(c),
    id: c.id,
  }));
  store.setBuses(buses);
  store.setChannels(channels);
  const savedCue = mixer.cue ?? { deviceId: '', faderDB: 0 };
  store.set({ cue: cueFromPreset(savedCue, savedCue.deviceId ?? '') });
  store.setHotkeys(Array.isArray(mixer.hotkeys) ? mixer.hotkeys : [], mixer.hotkeyStepDB > 0 ? mixer.hotkeyStepDB : 1);
}

// One apply (or NEW) at a time: a second one waits for the first to end, so
// the engine never keeps channels of an apply the page has moved past.
export function createSerial() {
  let tail = Promise.resolve();
  return (fn) => {
    const run = tail.then(fn, fn);
    tail = run.catch(() => {});
    return run;
  };
}
