// The page's state outside React: its copy of every channel, bus and the
// cue, the lists and answers the polls keep, and the actions that change
// them. Components read it through usePage(selector) (page.js); actions are
// plain functions with a stable identity, so memoised strips redraw only
// when their own record changes.
//
// Every change of a strip merges the changed fields into its record and
// sends the whole mapped record (one update in flight per strip). Answers
// of polls replace state only when their JSON text changed, so an unchanged
// poll redraws nothing.

import { busToEngine, channelToEngine, cueToEngine, newBus, newCue } from './records.js';
import { createLevelStore, levelSummary } from './levels.js';
import { createStripSender } from './strip-sender.js';

export const STATUS_MS = 3000;
export const MAX_BUSES = 16;

export function initialState() {
  return {
    channels: [],
    buses: [],
    cue: newCue(),
    inputs: [],
    outputs: [],
    sckSupported: false,
    tapMode: false,
    sckApps: [],
    plugins: [],
    netOn: false,
    netStreams: [],
    netIn: {}, // channel id -> engine.NetInInfo
    netOut: {}, // bus index -> engine.NetOutInfo
    awake: { manual: false, auto: true, active: false },
    audio: { sampleRate: 48000, bufferFrames: 512, wakeDB: -55, eco: false },
    summary: { loops: {}, busLoop: 0, drops: 0, underruns: 0 },
    hotkeys: [],
    hotkeyStep: 1,
    hotkeyStatus: [],
    lufsTarget: -18,
    mini: false,
    version: '',
    update: null,
    updatePhase: null,
    status: '',
    // The status message is an error: it stays until the user closes it or
    // does something else.
    statusError: false,
    nextChannelNumber: 1,
    platform: '',
    // Whether the application's audio runs: 'starting', 'running' or
    // 'failed' with the start-up's failure text.
    audioStatus: { state: 'starting', error: '' },
    // While the mixer is being built (at start, and while a preset loads)
    // the page shows that rather than the half-built mixer.
    loading: true,
    operations: new Set(), // names the application object offers
  };
}

// Whether the application object offers every named operation; a control
// that needs a missing one is shown disabled.
export function offered(state, ...names) {
  return names.every((n) => state.operations.has(n));
}

// The buses' numbers in order (select with usePageIndices).
export const busIndices = (state) => state.buses.map((b) => b.index);

// call(method, ...args) -> promise (null for a missing operation);
// t(key, values) -> text for status messages.
export function createPageStore({ call, t = (k) => k, timers = globalThis }) {
  let state = initialState();
  const listeners = new Set();
  const sender = createStripSender(call);
  const levels = createLevelStore();
  const kept = new Map(); // state key -> JSON text of the last kept answer
  let statusTimer = null;
  let healsSeen = 0;
  let ratePinsBase = null;
  let presetApplier = null;
  let mixerAdopter = null;

  function get() {
    return state;
  }
  function set(patch) {
    state = { ...state, ...patch };
    for (const fn of listeners) fn();
  }
  function subscribe(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  // Replaces state[key] only when the answer's JSON text differs.
  function keep(key, value) {
    const text = JSON.stringify(value);
    if (kept.get(key) === text) return;
    kept.set(key, text);
    set({ [key]: value });
  }

  // The status message: a note goes 3 s after it was shown (or after the
  // pointer left it: one being read stays); an error stays until it is
  // dismissed. A newer message replaces either.
  let statusHeld = false;
  function hideLater() {
    if (statusTimer) timers.clearTimeout(statusTimer);
    statusTimer = null;
    if (statusHeld || state.statusError || !state.status) return;
    statusTimer = timers.setTimeout(() => {
      statusTimer = null;
      statusHeld = false;
      set({ status: '' });
    }, STATUS_MS);
  }
  function showStatus(text) {
    set({ status: text, statusError: false });
    hideLater();
  }
  function showError(text) {
    set({ status: text, statusError: true });
    hideLater();
  }
  function holdStatus(on) {
    statusHeld = !!on;
    hideLater();
  }
  function dismissStatus() {
    if (statusTimer) timers.clearTimeout(statusTimer);
    statusTimer = null;
    statusHeld = false;
    if (state.status) set({ status: '', statusError: false });
  }

  const ignore = () => {};
  const quiet = (p) => Promise.resolve(p).catch(() => null);

  // ---- strips ----

  // Merges fields into the record of `list` that `match` finds; answers the
  // new record, or null when there is none.
  function patch(list, match, fields) {
    const i = state[list].findIndex(match);
    if (i < 0) return null;
    const rec = { ...state[list][i], ...fields };
    const next = state[list].slice();
    next[i] = rec;
    set({ [list]: next });
    return rec;
  }

  function changeChannel(id, fields) {
    const rec = patch('channels', (c) => c.id === id, fields);
    if (!rec) return;
    const keys = Object.keys(fields);
    if (keys.length === 1 && keys[0] === 'pfl') {
      quiet(call('SetChannelPFL', id, !!fields.pfl));
      return;
    }
    sender.send(`ch:${id}`, 'UpdateChannel', channelToEngine(rec));
  }

  function changeBus(index, fields) {
    const rec = patch('buses', (b) => b.index === index, fields);
    if (rec) sender.send(`bus:${index}`, 'SetBus', busToEngine(rec));
  }

  function changeCue(fields) {
    const cue = { ...state.cue, ...fields };
    set({ cue });
    sender.send('cue', 'SetCue', cueToEngine(cue));
    if ('deviceId' in fields && fields.deviceId && state.buses.some((b) => b.deviceId === fields.deviceId)) {
      showStatus(t('toast.cueDouble'));
    }
  }

  // Whole lists, for adding, removing and applying presets. Records of
  // strips that are gone lose a waiting update.
  function setChannels(channels) {
    const ids = new Set(channels.map((c) => c.id));
    for (const c of state.channels) if (!ids.has(c.id)) sender.forget(`ch:${c.id}`);
    set({ channels });
  }
  function setBuses(buses) {
    const sorted = buses.slice().sort((a, b) => a.index - b.index);
    const ids = new Set(sorted.map((b) => b.index));
    for (const b of state.buses) if (!ids.has(b.index)) sender.forget(`bus:${b.index}`);
    set({ buses: sorted });
  }

  function controlApplied(ev) {
    if (!ev || typeof ev !== 'object') return;
    const fields = { faderDB: ev.faderDB, mute: ev.mute };
    if (ev.kind === 'ch') patch('channels', (c) => c.id === ev.id, fields);
    else if (ev.kind === 'bus') patch('buses', (b) => b.index === ev.id, fields);
  }

  function clearPFL() {
    quiet(call('ClearPFL'));
    if (!state.channels.some((c) => c.pfl)) return;
    set({ channels: state.channels.map((c) => (c.pfl ? { ...c, pfl: false } : c)) });
  }

  // ---- answers of the polls ----

  function onLevels(answer) {
    if (!answer || typeof answer !== 'object') return;
    levels.set(answer);
    keep('summary', levelSummary(answer));
    const heals = Number(answer.heals) || 0;
    if (heals > healsSeen) {
      healsSeen = heals;
      showStatus(t('toast.healed'));
    }
    const pins = Number(answer.ratepins) || 0;
    if (ratePinsBase === null) {
      ratePinsBase = pins;
    } else if (pins > ratePinsBase) {
      ratePinsBase = pins;
      showStatus(t('toast.ratePinned', { sr: (state.audio.sampleRate / 1000).toFixed(1) }));
    }
  }

  async function loadDevices() {
    const [ins, outs] = await Promise.all([quiet(call('ListInputDevices')), quiet(call('ListOutputDevices'))]);
    if (Array.isArray(ins)) keep('inputs', ins);
    if (Array.isArray(outs)) keep('outputs', outs);
  }

  async function pollNetwork() {
    const on = (await quiet(call('NetEnabled'))) === true;
    keep('netOn', on);
    const awake = await quiet(call('GetAwake'));
    if (awake && typeof awake === 'object') keep('awake', awake);
    if (!on) {
      keep('netStreams', []);
      keep('netIn', {});
      keep('netOut', {});
      return;
    }
    const [streams, ins, outs] = await Promise.all([
      quiet(call('NetStreams')),
      quiet(call('NetInputs')),
      quiet(call('NetOutputs')),
    ]);
    keep('netStreams', Array.isArray(streams) ? streams : []);
    keep('netIn', byKey(ins, 'channel'));
    keep('netOut', byKey(outs, 'bus'));
  }

  // The plug-in list. A scan that could not finish (a plug-in holding the
  // plug-in thread) says why and leaves the list the page has.
  function scanPlugins() {
    return Promise.resolve(call('ScanClapPlugins')).then(
      (p) => Array.isArray(p) && set({ plugins: p }),
      (e) => showError(String(e)),
    );
  }

  // The start sequence's lists: devices, application capture, plug-ins.
  async function loadLists() {
    await loadDevices();
    const sck = (await quiet(call('SCKSupported'))) === true;
    const tap = (await quiet(call('TapSupported'))) === true;
    const apps = sck ? await quiet(call('ListSCKApps')) : [];
    set({ sckSupported: sck, tapMode: tap, sckApps: Array.isArray(apps) ? apps : [] });
    await scanPlugins();
  }

  // ---- start ----

  // Waits until the application has opened its audio context or failed to;
  // answers whether audio runs. An application without the operation runs.
  async function settleAudio(pauseMs = 200) {
    for (;;) {
      const a = await quiet(call('AudioStatus'));
      if (!a || typeof a !== 'object' || a.state === 'running') {
        set({ audioStatus: { state: 'running', error: '' } });
        return true;
      }
      if (a.state === 'failed') {
        set({ audioStatus: { state: 'failed', error: String(a.error ?? '') } });
        return false;
      }
      await new Promise((r) => timers.setTimeout(r, pauseMs));
    }
  }

  // The presets module restores the last preset: it answers true when it
  // applied one, or then the text of a message to leave standing after the
  // restore's own (it also sees a null answer, to know nothing was loaded).
  // Otherwise, or until it registers, the page starts with bus 0.
  function setPresetApplier(fn) {
    presetApplier = fn;
  }
  // It also takes over a running mixer: answers true when it did.
  function setMixerAdopter(fn) {
    mixerAdopter = fn;
  }

  // `running`: the answer of RunningMixer. A page loaded while the mixer runs
  // (a reload, or after its web process died) shows that mixer; applying the
  // last preset over it would rebuild every strip and break the audio.
  async function restoreMixer(running) {
    const mixer = await running;
    if (mixer && typeof mixer === 'object' && mixerAdopter) {
      if ((await Promise.resolve(mixerAdopter(mixer)).catch(() => false)) === true) return;
    }
    const preset = await quiet(call('AutoLoadPreset'));
    const applied = presetApplier ? await Promise.resolve(presetApplier(preset)).catch(() => false) : false;
    if (applied === true || typeof applied === 'string') {
      showStatus(t('toast.lastPreset'));
      if (typeof applied === 'string') showError(applied);
      return;
    }
    const bus0 = newBus(0);
    setBuses([bus0]);
    quiet(call('SetBus', busToEngine(bus0)));
  }

  function sendHotkeys() {
    quiet(call('SetHotkeys', state.hotkeys, state.hotkeyStep)).then((statuses) => {
      keep('hotkeyStatus', Array.isArray(statuses) ? statuses : []);
    });
  }
  function setHotkeys(hotkeys, hotkeyStep = state.hotkeyStep) {
    set({ hotkeys, hotkeyStep });
    sendHotkeys();
  }

  // Runs the start sequence and the polls; answers the function that stops
  // them. `doc` tells whether the page is hidden.
  function start(doc = globalThis.document) {
    const hidden = () => doc?.visibilityState === 'hidden';
    const stops = [];
    const every = (ms, fn) => {
      const h = timers.setInterval(fn, ms);
      stops.push(() => timers.clearInterval(h));
    };
    const after = (ms, fn) => {
      const h = timers.setTimeout(fn, ms);
      stops.push(() => timers.clearTimeout(h));
    };

    quiet(call('Operations')).then((names) => Array.isArray(names) && set({ operations: new Set(names) }));
    // Without audio no mixer is built: the page shows why instead of an
    // empty mixer that could be saved over the user's preset.
    const running = quiet(call('RunningMixer'));
    settleAudio()
      .then((audio) => audio && loadLists().then(() => restoreMixer(running)))
      .catch(ignore)
      .finally(() => set({ loading: false }));

    quiet(call('IsMiniMode')).then((m) => m !== null && set({ mini: m === true }));
    quiet(call('GetAudioSettings')).then((a) => a && typeof a === 'object' && set({ audio: { ...state.audio, ...a } }));
    scanPlugins();
    quiet(call('GetCurrentVersion')).then((v) => typeof v === 'string' && v && set({ version: v }));
    quiet(call('Platform')).then((p) => {
      if (typeof p !== 'string' || !p) return;
      set({ platform: p });
      doc?.documentElement?.classList.add(`os-${p}`);
    });

    // A reload while a shortcut was being recorded must not leave the
    // global shortcuts suspended. A page that takes over a running mixer
    // keeps its bindings rather than clearing them first.
    quiet(call('SuspendHotkeys', false));
    running.then((mixer) => mixer || sendHotkeys());

    let levelTick = 0;
    let levelsBusy = false;
    every(100, () => {
      levelTick++;
      if (hidden() && levelTick % 10 !== 0) return;
      if (levelsBusy) return; // a slow answer: skip rather than queue up
      levelsBusy = true;
      quiet(call('Levels')).then(onLevels).finally(() => {
        levelsBusy = false;
      });
    });

    let netTick = 0;
    pollNetwork().catch(ignore);
    every(2000, () => {
      netTick++;
      if (hidden() && netTick % 5 !== 0) return;
      pollNetwork().catch(ignore);
    });

    every(4000, () => {
      if (!hidden()) loadDevices().catch(ignore);
    });

    const checkUpdate = () =>
      quiet(call('CheckForUpdate')).then((u) => {
        if (u && typeof u === 'object' && u.version) keep('update', u);
      });
    after(5000, () => {
      checkUpdate();
      every(60 * 60 * 1000, checkUpdate);
    });

    return () => stops.forEach((s) => s());
  }

  // The window-size poll: PersistWindowSize once, 600 ms after the last resize.
  function watchResize(win = globalThis.window) {
    let h = null;
    const onResize = () => {
      if (h) timers.clearTimeout(h);
      h = timers.setTimeout(() => {
        h = null;
        quiet(call('PersistWindowSize'));
      }, 600);
    };
    win?.addEventListener('resize', onResize);
    return () => {
      win?.removeEventListener('resize', onResize);
      if (h) timers.clearTimeout(h);
    };
  }

  return {
    get,
    set,
    subscribe,
    levels,
    call,
    showStatus,
    showError,
    holdStatus,
    dismissStatus,
    changeChannel,
    changeBus,
    changeCue,
    setChannels,
    setBuses,
    controlApplied,
    clearPFL,
    onLevels,
    loadLists,
    loadDevices,
    pollNetwork,
    setHotkeys,
    setPresetApplier,
    setMixerAdopter,
    start,
    watchResize,
  };
}

function byKey(list, key) {
  const out = {};
  if (Array.isArray(list)) for (const v of list) if (v && typeof v === 'object') out[v[key]] = v;
  return out;
}
