// The preset the page saves: its own records mapped to the engine's, with
// the plug-ins' saved states collected from the engine.
import { busToEngine, channelToEngine, cueToEngine } from '../store/records.js';

// Each slot with a plug-in asks for its state (all at once); a non-empty
// answer replaces the slot's state, an empty one keeps the slot as it is. A
// state that cannot be read keeps the slot's last known state — the last one
// read for this slot and plug-in (`known`, kept by the caller across saves),
// else the one the slot came with — and the slot is named in `missing`
// ("<plug-in> (<where>)"), so that the caller can say which plug-in's state
// is not the current one.
// A slot as status messages name it: "<plug-in> (<where>)".
export function slotLabel(slot, where = '') {
  const name = slot.name || slot.id;
  return where ? `${name} (${where})` : name;
}

export async function collectStates(call, kind, index, chain, missing = [], where = '', known = new Map()) {
  return Promise.all(
    (chain ?? []).map(async (slot, i) => {
      if (!slot?.id) return slot;
      const key = `${kind}:${index}:${i}:${slot.id}`;
      let state = null;
      try {
        state = await call('EffectState', kind, index, i);
      } catch {
        missing.push(slotLabel(slot, where));
        return known.has(key) ? { ...slot, state: known.get(key) } : slot;
      }
      if (typeof state !== 'string' || !state) return slot;
      known.set(key, state);
      return { ...slot, state };
    }),
  );
}

// Bindings worth keeping: with keys, and aimed at a strip that exists.
export function liveBindings(bindings, channels, buses) {
  const targets = new Set([...channels.map((c) => `ch:${c.id}`), ...buses.map((b) => `bus:${b.index}`)]);
  return (bindings ?? []).filter((b) => b.keys && targets.has(b.target));
}

// missing, known: see collectStates; named in mixer order, channels first.
export async function buildPreset(state, call, missing = [], known = new Map()) {
  const strips = [
    ...state.channels.map((c) => ({ kind: 'ch', index: c.id, where: c.name, rec: c, toEngine: channelToEngine })),
    ...state.buses.map((b) => ({ kind: 'bus', index: b.index, where: b.label || `BUS ${b.index + 1}`, rec: b, toEngine: busToEngine })),
  ];
  const perStrip = strips.map(() => []);
  const built = await Promise.all(strips.map(async (s, i) => s.toEngine({ ...s.rec, fxChain: await collectStates(call, s.kind, s.index, s.rec.fxChain, perStrip[i], s.where, known) })));
  missing.push(...perStrip.flat());
  const channels = built.slice(0, state.channels.length);
  const buses = built.slice(state.channels.length);
  return {
    channels,
    buses,
    cue: cueToEngine(state.cue),
    lufsTarget: state.lufsTarget,
    hotkeys: liveBindings(state.hotkeys, state.channels, state.buses),
    hotkeyStepDB: state.hotkeyStep,
  };
}
