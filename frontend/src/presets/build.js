// The preset the page saves: its own records mapped to the engine's, with
// the plug-ins' saved states collected from the engine.
import { busToEngine, channelToEngine, cueToEngine } from '../store/records.js';

// Each slot with a plug-in asks for its state (all at once); a non-empty
// answer replaces the slot's state, anything else keeps the slot as it is.
export async function collectStates(call, kind, index, chain) {
  return Promise.all(
    (chain ?? []).map(async (slot, i) => {
      if (!slot?.id) return slot;
      let state = null;
      try {
        state = await call('EffectState', kind, index, i);
      } catch {
        state = null;
      }
      return typeof state === 'string' && state ? { ...slot, state } : slot;
    }),
  );
}

// Bindings worth keeping: with keys, and aimed at a strip that exists.
export function liveBindings(bindings, channels, buses) {
  const targets = new Set([...channels.map((c) => `ch:${c.id}`), ...buses.map((b) => `bus:${b.index}`)]);
  return (bindings ?? []).filter((b) => b.keys && targets.has(b.target));
}

export async function buildPreset(state, call) {
  const [channels, buses] = await Promise.all([
    Promise.all(state.channels.map(async (c) => channelToEngine({ ...c, fxChain: await collectStates(call, 'ch', c.id, c.fxChain) }))),
    Promise.all(state.buses.map(async (b) => busToEngine({ ...b, fxChain: await collectStates(call, 'bus', b.index, b.fxChain) }))),
  ]);
  return {
    channels,
    buses,
    cue: cueToEngine(state.cue),
    lufsTarget: state.lufsTarget,
    hotkeys: liveBindings(state.hotkeys, state.channels, state.buses),
    hotkeyStepDB: state.hotkeyStep,
  };
}
