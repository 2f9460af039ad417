// The toolbar's preset and strip actions and the strips' own add, duplicate
// and remove: what the page sends and how its records change.
//
// store: the page store (get, set, call, showStatus, showError, setChannels,
// setBuses, setHotkeys, changeChannel); t: texts.
import { MAX_BUSES } from '../store/page-store.js';
import { busToEngine, channelToEngine, cueToEngine, newBus, newChannel } from '../store/records.js';
import { busDeviceIds, NET_CLEARED } from '../strips/source.js';
import { adoptRunning, applyPreset, createSerial, notLoadedText, restoreSlots } from './apply.js';
import { buildPreset, collectStates } from './build.js';
import { baseName, nextDefaultNumber, nextFreeName } from './naming.js';

export { MAX_BUSES };
const quiet = (p) => Promise.resolve(p).catch(() => null);

export function createPresetActions(store, t) {
  const { call } = store;
  const serial = createSerial();
  // Quick save writes over the remembered preset only once this page has
  // read it (or saved or loaded one through a dialog): after a start whose
  // preset could not be read it asks for a name instead of overwriting it.
  let quickAllowed = false;
  // The plug-in states read by saves and duplicates: a save while a plug-in
  // cannot answer keeps the last one it gave.
  const knownStates = new Map();
  let loads = 0; // LOADs being applied

  const dropBindings = (target) => {
    const s = store.get();
    if (s.hotkeys.some((b) => b.target === target)) store.setHotkeys(s.hotkeys.filter((b) => b.target !== target));
  };

  // Said after the action's own message, so that it is the one left standing.
  const reportMissing = (missing) => {
    if (missing.length > 0) store.showError(t('toast.stateMissing', { names: missing.join(', ') }));
  };
  // The same for plug-ins whose saved state did not load (see restoreSlots).
  const reportNotLoaded = (notLoaded) => {
    if (notLoaded.length > 0) store.showError(notLoadedText(notLoaded, t));
  };

  async function apply(preset) {
    return serial(() => applyPreset(store, preset, t));
  }

  // The start sequence's restore: answers whether the preset was applied,
  // as the message to leave standing when a plug-in's state did not load.
  async function startupRestore(preset) {
    const has = (k) => Array.isArray(preset?.[k]) && preset[k].length > 0;
    if (preset && typeof preset === 'object') quickAllowed = true;
    if (!has('buses') && !has('channels')) return false;
    const notLoaded = await apply(preset);
    return notLoaded.length > 0 ? notLoadedText(notLoaded, t) : true;
  }

  // The start sequence's take-over of the mixer the engine runs (Running-
  // Mixer's answer): answers whether it had any strip to show.
  async function adopt(mixer) {
    const has = (k) => Array.isArray(mixer?.[k]) && mixer[k].length > 0;
    if (!has('buses') && !has('channels')) return false;
    await serial(() => adoptRunning(store, mixer));
    quickAllowed = true;
    return true;
  }

  function newMixer() {
    return serial(async () => {
      await quiet(call('ClearMixer'));
      store.setChannels([]);
      store.setHotkeys([]);
      const bus0 = newBus(0);
      await quiet(call('SetBus', busToEngine(bus0)));
      store.setBuses([bus0]);
      store.set({ nextChannelNumber: 1 });
      // ClearMixer stopped the cue output; the page keeps its cue, so the
      // engine gets it back rather than showing a cue that plays nothing.
      const { cue } = store.get();
      if (cue.deviceId) await quiet(call('SetCue', cueToEngine(cue)));
    });
  }

  // Without audio the page's mixer is not the preset's: nothing is saved.
  function audioDown() {
    if (store.get().audioStatus?.state !== 'failed') return false;
    store.showError(t('toast.noAudioSave'));
    return true;
  }

  async function saveAs(built) {
    if (audioDown()) return;
    const missing = built?.missing ?? [];
    let path = '';
    try {
      path = (await call('SavePreset', built?.preset ?? (await buildPreset(store.get(), call, missing, knownStates)))) ?? '';
    } catch (e) {
      store.showError(String(e));
      return;
    }
    if (!path) return;
    quickAllowed = true;
    store.showStatus(t('toast.presetSaved', { name: baseName(path) }));
    reportMissing(missing);
  }

  async function save() {
    if (audioDown()) return;
    const missing = [];
    const preset = await buildPreset(store.get(), call, missing, knownStates);
    if (quickAllowed) {
      let path = '';
      try {
        path = (await call('SavePresetQuick', preset)) ?? '';
      } catch (e) {
        store.showError(String(e));
        return;
      }
      if (path) {
        store.showStatus(t('toast.saved', { name: baseName(path) }));
        reportMissing(missing);
        return;
      }
    }
    await saveAs({ preset, missing });
  }

  async function load() {
    let preset = null;
    try {
      preset = await call('LoadPreset');
    } catch (e) {
      store.showError(String(e));
      return;
    }
    if (!preset || typeof preset !== 'object') return;
    quickAllowed = true;
    // Until the whole mixer is rebuilt the page shows that it loads, not the
    // emptied mixer; a second LOAD keeps it shown until it is done too.
    loads++;
    store.set({ loading: true });
    let notLoaded;
    try {
      notLoaded = await apply(preset);
    } finally {
      if (--loads === 0) store.set({ loading: false });
    }
    store.showStatus(t('toast.presetLoaded'));
    reportNotLoaded(notLoaded);
  }

  async function addInput() {
    const s = store.get();
    const used = busDeviceIds(s.buses, s.outputs);
    const ins = s.inputs ?? [];
    const def = ins.find((d) => d.isDefault);
    const fits = (d) => d && !d.isLoopback && !used.has(d.id);
    const dev = (fits(def) && def) || ins.find(fits) || def || ins[0] || null;
    const n = nextDefaultNumber(s.nextChannelNumber, s.channels.map((c) => c.name));
    const rec = newChannel({
      name: `CH ${n}`,
      deviceId: dev?.id ?? '',
      deviceName: dev?.name ?? '',
      isLoopback: !!dev?.isLoopback,
    });
    const id = await quiet(call('AddChannel', channelToEngine(rec)));
    if (typeof id !== 'number' || id <= 0) {
      store.set({ nextChannelNumber: n });
      store.showError(t('toast.chFailed'));
      return;
    }
    store.set({ nextChannelNumber: n + 1 });
    store.setChannels([...store.get().channels, { ...rec, id }]);
  }

  function freeIndex(buses) {
    for (let i = 0; i < MAX_BUSES; i++) if (!buses.some((b) => b.index === i)) return i;
    return -1;
  }

  function addOutput() {
    const s = store.get();
    const index = freeIndex(s.buses);
    if (index < 0) return;
    const bus = newBus(index, s.buses.length > 0 ? { deviceId: 'none' } : {});
    quiet(call('SetBus', busToEngine(bus)));
    store.setBuses([...s.buses, bus]);
  }

  async function duplicateInput(id) {
    const s = store.get();
    const src = s.channels.find((c) => c.id === id);
    if (!src) return;
    const missing = [];
    const fxChain = await collectStates(call, 'ch', id, src.fxChain, missing, '', knownStates);
    let name = nextFreeName(src.name, s.channels.map((c) => c.name));
    if (!name) {
      const n = nextDefaultNumber(store.get().nextChannelNumber, s.channels.map((c) => c.name));
      name = `CH ${n}`;
      store.set({ nextChannelNumber: n + 1 });
    }
    const copy = {
      ...src,
      ...NET_CLEARED,
      id: 0,
      name,
      solo: false,
      pfl: false,
      deviceId: 'none',
      deviceName: '',
      isLoopback: false,
      sckPid: 0,
      sckAppName: '',
      inChan: 0,
      inMono: false,
      buses: [...(src.buses ?? [])],
      busSends: { ...(src.busSends ?? {}) },
      eqGains: [...(src.eqGains ?? [])],
      fxChain,
    };
    const newId = await quiet(call('AddChannel', channelToEngine(copy)));
    if (typeof newId !== 'number' || newId <= 0) {
      store.showError(t('toast.chFailed'));
      return;
    }
    copy.id = newId;
    const notLoaded = [];
    await restoreSlots(call, 'ch', newId, fxChain, notLoaded, name);
    const list = store.get().channels.slice();
    const at = list.findIndex((c) => c.id === id);
    list.splice(at < 0 ? list.length : at + 1, 0, copy);
    store.setChannels(list);
    store.showStatus(t('toast.duplicated', { name }));
    reportMissing(missing);
    reportNotLoaded(notLoaded);
  }

  async function duplicateOutput(index) {
    const s = store.get();
    const src = s.buses.find((b) => b.index === index);
    if (!src) return;
    const to = freeIndex(s.buses);
    if (to < 0) {
      store.showStatus(t('toast.busFull', { n: MAX_BUSES }));
      return;
    }
    const missing = [];
    const fxChain = await collectStates(call, 'bus', index, src.fxChain, missing, '', knownStates);
    const label = nextFreeName(src.label, s.buses.map((b) => (b.label ?? '').trim()));
    const copy = {
      ...src,
      index: to,
      label,
      deviceId: 'none',
      deviceName: '',
      netOut: false,
      netName: '',
      webOut: false,
      eqGains: [...(src.eqGains ?? [])],
      peq: (src.peq ?? []).map((f) => ({ ...f })),
      fxChain,
    };
    await quiet(call('SetBus', busToEngine(copy)));
    const notLoaded = [];
    await restoreSlots(call, 'bus', to, fxChain, notLoaded, label || `BUS ${to + 1}`);
    store.setBuses([...store.get().buses, copy]);
    for (const ch of store.get().channels) {
      if (!(ch.buses ?? []).includes(index) || ch.buses.includes(to)) continue;
      const fields = { buses: [...ch.buses, to] };
      if (ch.busSends && ch.busSends[index] !== undefined) fields.busSends = { ...ch.busSends, [to]: ch.busSends[index] };
      store.changeChannel(ch.id, fields);
    }
    store.showStatus(t('toast.busDuplicated', { name: label || `BUS ${to + 1}` }));
    reportMissing(missing);
    reportNotLoaded(notLoaded);
  }

  function removeInput(id) {
    quiet(call('RemoveChannel', id));
    store.setChannels(store.get().channels.filter((c) => c.id !== id));
    dropBindings(`ch:${id}`);
  }

  function removeOutput(index) {
    const s = store.get();
    if (s.buses.length <= 1) return;
    quiet(call('RemoveBus', index));
    store.setBuses(s.buses.filter((b) => b.index !== index));
    dropBindings(`bus:${index}`);
    for (const ch of store.get().channels) {
      if ((ch.buses ?? []).includes(index)) store.changeChannel(ch.id, { buses: ch.buses.filter((b) => b !== index) });
    }
  }

  return {
    apply,
    startupRestore,
    adoptRunning: adopt,
    newMixer,
    save,
    saveAs: () => saveAs(),
    load,
    // Strips added while a preset is applied would be dropped from the page
    // by the apply but kept by the engine: they wait for it.
    addInput: () => serial(addInput),
    addOutput: () => serial(addOutput),
    duplicateInput: (id) => serial(() => duplicateInput(id)),
    duplicateOutput: (index) => serial(() => duplicateOutput(index)),
    removeInput,
    removeOutput,
  };
}
