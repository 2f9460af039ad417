// What the delay-align dialog offers and shows, and the delay it applies.
// The measurement answers how much later the target bus arrives than the
// reference bus (deltaMS); the earlier one gets the difference as delay.

import { busTitle } from '../strips/edits.js';

export const PASSES = 4;
export const MAX_DELAY_MS = 1000;

const hasDevice = (b) => !!b.deviceId && b.deviceId !== 'none';

// Reference buses: every other bus that plays on a device.
export function referenceChoices(buses, target, outputs, t) {
  return buses
    .filter((b) => b.index !== target && hasDevice(b))
    .map((b) => {
      const name = b.deviceName || outputs.find((d) => d.id === b.deviceId)?.name || t('opt.defaultOut');
      return { value: b.index, label: `${busTitle(b.index)} — ${name}` };
    });
}

// Microphones: every input strip.
export const micChoices = (channels) => channels.map((c) => ({ value: c.id, label: c.name || `CH ${c.id}` }));

// A choice kept while it is still offered, else the first one (or null).
export function keepChoice(current, choices) {
  return choices.some((c) => c.value === current) ? current : (choices[0]?.value ?? null);
}

const KEYS = ['refMS', 'targetMS', 'deltaMS', 'spreadMS', 'quality'];

// The measurement's answer, or null when it is not one.
export function alignResult(answer) {
  if (!answer || typeof answer !== 'object') return null;
  const out = {};
  for (const k of KEYS) {
    const v = Number(answer[k]);
    if (answer[k] === null || !Number.isFinite(v)) return null;
    out[k] = v;
  }
  return out;
}

const ms = (v) => v.toFixed(1);

// The result's lines: both arrival times, the difference with its spread
// and quality, and what to do about it.
export function resultText(r, ref, target, t) {
  const arrivals = `${busTitle(ref)}: ${ms(r.refMS)} ms · ${busTitle(target)}: ${ms(r.targetMS)} ms`;
  const delta = `Δ ${ms(r.deltaMS)} ms`;
  const spread = `(±${ms(r.spreadMS)} ms, Q ${Math.round(r.quality)})`;
  let plan = t('align.planNone');
  if (r.deltaMS !== 0) {
    plan = t('align.planRef', { bus: busTitle(r.deltaMS > 0 ? ref : target), ms: ms(Math.abs(r.deltaMS)) });
  }
  // Takes that disagree by more than the difference itself leave even its
  // sign in doubt.
  return { arrivals, delta, spread, plan, unsure: r.spreadMS > Math.abs(r.deltaMS) };
}

// The bus that gets the delay and its new delay: the reference when the
// target arrives later, else the target; whole milliseconds, at most 1000.
// Null when both arrive together.
export function delayToApply(r, buses, ref, target) {
  if (r.deltaMS === 0) return null;
  const index = r.deltaMS > 0 ? ref : target;
  const bus = buses.find((b) => b.index === index);
  if (!bus) return null;
  const delayMS = Math.min(MAX_DELAY_MS, Math.round((bus.delayMS || 0) + Math.abs(r.deltaMS)));
  return { index, delayMS };
}
