// The effect chain of a strip as the page edits it: slot choices against
// the application's answers, and the values the parameter dialog reports.
// A slot is {path, id, name, params}; a plug-in of the list {path, id,
// name, vendor}.

export const INSTALL = '__install__';

// Whether a call's error says the plug-in thread was held by other work: the
// plug-in is fine, and the same call succeeds once the thread is free.
export const pluginThreadBusy = (error) => typeof error === 'string' && error.endsWith('the plug-in thread is busy');

export const pluginValue = (p) => `${p.path}|${p.id}`;
export const pluginLabel = (p) => `${p.name} — ${p.vendor}`;
export const hasPlugin = (slot) => !!(slot && (slot.id || slot.path));

// The select value showing a slot: the listed plug-in with its path and id,
// else the one with its id (the module moved), else its own path and id.
export function slotValue(slot, plugins) {
  const p = plugins.find((q) => q.path === slot.path && q.id === slot.id) ?? plugins.find((q) => q.id === slot.id);
  return p ? pluginValue(p) : `${slot.path}|${slot.id}`;
}

// Splits a select value at its last "|" (a path may hold one, an id not).
export function splitValue(value) {
  const at = value.lastIndexOf('|');
  return at < 0 ? { path: value, id: '' } : { path: value.slice(0, at), id: value.slice(at + 1) };
}

// Applies a choice in the select of `slot` (slot = chain length for the
// append select): '' empties the slot, a plug-in value loads it. The
// application is asked first (`setSlot(slot, path, id)` answers an error
// text, empty on success); answers {chain, removed} with removed = the
// emptied slot or -1, or null when nothing changes.
export async function chooseSlot(chain, slot, value, plugins, setSlot) {
  if (value === INSTALL) return null;
  if (!value) {
    if (slot >= chain.length) return null;
    if (!(await refusedOrNot(setSlot(slot, '', '')))) return null;
    return { chain: chain.filter((_, i) => i !== slot), removed: slot };
  }
  const { path, id } = splitValue(value);
  if (!(await refusedOrNot(setSlot(slot, path, id)))) return null;
  const p = plugins.find((q) => q.path === path && q.id === id);
  const rec = { path, id, name: p?.name || id, params: {} };
  const next = chain.slice();
  if (slot >= chain.length) next.push(rec);
  else next[slot] = rec;
  return { chain: next, removed: -1 };
}

// True when the application accepted (an empty answer); a failed call
// counts as refused.
async function refusedOrNot(answer) {
  try {
    return !(await answer);
  } catch {
    return false;
  }
}

// The slot the parameter dialog shows after `removed` left the chain: the
// same plug-in, one place up when an earlier slot went; null when it was
// the one removed.
export function openAfterRemoval(open, removed) {
  if (open === null || removed < 0 || open < removed) return open;
  return open === removed ? null : open - 1;
}

// The chain with parameter `id` of `slot` stored as last set.
export function withParam(chain, slot, id, value) {
  if (!chain[slot]) return chain;
  const next = chain.slice();
  next[slot] = { ...chain[slot], params: { ...chain[slot].params, [String(id)]: value } };
  return next;
}

// The ids of the slots, which decide when editor availability is asked.
export const slotIds = (chain) => chain.map((s) => s.id).join('\n');

// ---- parameters ----

export function paramStep(p) {
  if (p.stepped) return 1;
  return (p.max - p.min) / 1000 || 0.001;
}

export function paramText(p) {
  const text = (p.text ?? '').trim();
  return text || Number(p.value).toFixed(3);
}

// Airwindows' unused generic parameters are named "-".
export const shownParams = (params, airwindows) => (airwindows ? params.filter((p) => p.name !== '-') : params);

// Asks the plug-in's text for a parameter once its value has rested for
// `delay` ms: ask(id, value) -> promise of the text; show(id, text).
export function createTextAsker({ ask, show, delay = 120, timers = globalThis }) {
  const waiting = new Map();
  return {
    moved(id, value) {
      timers.clearTimeout(waiting.get(id));
      waiting.set(id, timers.setTimeout(() => {
        waiting.delete(id);
        Promise.resolve(ask(id, value)).then((text) => show(id, typeof text === 'string' ? text : ''), () => {});
      }, delay));
    },
    stop() {
      waiting.forEach((h) => timers.clearTimeout(h));
      waiting.clear();
    },
  };
}
