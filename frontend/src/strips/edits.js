// What each strip element shows and which record fields it changes; the
// strips stay thin views over these.

export const LOWCUT_HZ = [40, 60, 80, 100, 120, 160];
export const LOWCUT_SLOPES = [12, 24];
export const NET_BUFFERS = [20, 50, 100, 200];
export const XOVER_SLOPES = [12, 24, 48];
export const FADER = { min: -60, max: 6, step: 0.5 };
export const SEND = { min: -60, max: 6, step: 0.5 };

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// GAIN knob text: whole dB with a sign, "+0dB" for zero.
export function gainText(db) {
  const r = Math.round(db);
  return `${r < 0 ? '-' : '+'}${Math.abs(r)}dB`;
}

// PAN knob text: C near the centre, else L/R and percent.
export function panText(pan) {
  if (Math.abs(pan) < 0.02) return 'C';
  return `${pan < 0 ? 'L' : 'R'}${Math.round(Math.abs(pan) * 100)}`;
}

// Fader read-out: one decimal and " dB" (a minus sign only below zero).
export const faderText = (db) => `${(Math.round(db * 10) / 10).toFixed(1)} dB`;

// Send level: one decimal, a plus sign only above 0.
export const sendText = (db) => `${db > 0 ? '+' : ''}${db.toFixed(1)} dB`;

// The value a slider or knob stores: clamped and on its step.
export function stepValue(v, { min, max, step }) {
  const n = Number(v);
  if (!Number.isFinite(n)) return min;
  return clamp(Math.round(n / step) * step, min, max);
}

// Route buttons: toggling keeps the list ascending.
export function toggleBus(buses, index) {
  const list = buses ?? [];
  if (list.includes(index)) return list.filter((b) => b !== index);
  return [...list, index].sort((a, b) => a - b);
}

// Send levels keep only levels other than 0 dB.
export function setSend(busSends, index, db) {
  const next = { ...(busSends ?? {}) };
  if (db === 0) delete next[index];
  else next[index] = db;
  return next;
}

export function sendOf(ch, index) {
  const v = ch.busSends?.[index];
  return typeof v === 'number' ? v : 0;
}

// Stereo pairs and mono entries of a multi-channel device; none below 2.
export function channelChoices(count) {
  if (!(count >= 2)) return null;
  const stereo = [];
  for (let i = 0; i + 1 < count; i += 2) stereo.push({ value: `s${i}`, label: `${i + 1}+${i + 2}` });
  const mono = [];
  for (let i = 0; i < count; i++) mono.push({ value: `m${i}`, n: i + 1 });
  return { stereo, mono };
}

export const channelChoiceKey = (mono, chan) => `${mono ? 'm' : 's'}${chan ?? 0}`;

export function parseChannelChoice(value, monoField, chanField) {
  return { [monoField]: value[0] === 'm', [chanField]: Number(value.slice(1)) || 0 };
}

// The device an input strip's channel select is for: a non-loopback device
// of the input list, without an application or network source.
export function inputChannelDevice(ch, inputs) {
  if (ch.netName || ch.netAddr || ch.sckPid) return null;
  const dev = (inputs ?? []).find((d) => d.id === ch.deviceId);
  return dev && !dev.isLoopback ? dev : null;
}

// The network line of an input strip.
export function netLine(info, netOn, t) {
  if (!netOn) return { lit: false, text: t('net.off') };
  if (!info?.ok) return { lit: false, text: t('net.noSignal') };
  const ppm = Math.round(info.ppm ?? 0);
  let text = `${Math.round(info.bufferMs ?? 0)} ms · ${ppm >= 0 ? '+' : '-'}${Math.abs(ppm)} ppm`;
  if (info.lost > 0) text += ` · ${t('net.lost', { n: info.lost })}`;
  return { lit: true, text };
}

// Loop-guarded buses of a channel as the 1-based list the warning shows.
export const loopBusText = (loops) => (loops ?? []).map((i) => i + 1).join(', ');

// Output strip -------------------------------------------------------------

export const outputKey = (bus) => (bus.deviceId === 'none' && bus.netOut ? '__netonly' : bus.deviceId ?? '');

export function outputOptions(bus, outputs, netOn, t) {
  const opts = [
    { value: '', label: t('opt.defaultOut') },
    { value: 'none', label: t('opt.noOutput') },
  ];
  if (netOn || outputKey(bus) === '__netonly') opts.push({ value: '__netonly', label: t('opt.netOnly') });
  for (const d of outputs ?? []) opts.push({ value: d.id, label: d.name });
  if (bus.deviceId && bus.deviceId !== 'none' && !(outputs ?? []).some((d) => d.id === bus.deviceId)) {
    opts.push({ value: bus.deviceId, label: `⚠ ${t('opt.deviceMissing')}`, disabled: true });
  }
  return opts;
}

// The network line of a sending bus: tooltip, light and text.
export function sendLine(info, t) {
  if (!info) return { title: '', dot: 'dot', text: t('net.starting') };
  return {
    title: info.blocked ? t('net.blocked') : `${info.name}\n${info.addr}:${info.port}`,
    dot: info.blocked ? 'dot error' : 'dot lit',
    text: `🌐 ${info.name}`,
  };
}

export function chooseOutput(bus, value, outputs) {
  if (value === '__netonly') return { deviceId: 'none', deviceName: '', netOut: true };
  const dev = (outputs ?? []).find((d) => d.id === value);
  const fields = { deviceId: value, deviceName: dev?.name ?? '', outChan: 0, outMono: false };
  if (outputKey(bus) === '__netonly') fields.netOut = false;
  return fields;
}

// Crossover frequency fields: not a number gives the default, then clamped.
export function xoverFreq(text, fallback) {
  const n = Number.parseFloat(text);
  return clamp(Number.isFinite(n) ? n : fallback, 20, 20000);
}

// Delay field: whole milliseconds; not a number gives 0, then clamped.
export function delayMs(text) {
  const n = Math.round(Number.parseFloat(text));
  return clamp(Number.isFinite(n) ? n : 0, 0, 1000);
}

export const peqOnCount = (peq) => (peq ?? []).filter((f) => f.on).length;

export const busTitle = (index) => `BUS ${index + 1}`;

// Cue device select.
export function cueOptions(cue, outputs, t) {
  const opts = [{ value: '', label: t('opt.cueOff') }];
  for (const d of outputs ?? []) opts.push({ value: d.id, label: d.name });
  if (cue.deviceId && !(outputs ?? []).some((d) => d.id === cue.deviceId)) {
    opts.push({ value: cue.deviceId, label: `⚠ ${t('opt.deviceMissing')}`, disabled: true });
  }
  return opts;
}

export function chooseCue(value, outputs) {
  return { deviceId: value, deviceName: value ? (outputs ?? []).find((d) => d.id === value)?.name ?? '' : '' };
}
