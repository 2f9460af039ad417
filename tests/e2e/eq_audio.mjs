// Sound for the equaliser's end-to-end test: a sum of sines played into a
// sink, and the level of each of them in what another sink plays.
import { loopInto, record } from './strips_audio.mjs';

const RATE = 48000;

// Sines of equal amplitude at whole-number frequencies (a one-second loop
// then joins without a click), into `sink` until stopped.
export function playTones(sink, freqs, amp) {
  const buf = Buffer.alloc(RATE * 8);
  for (let i = 0; i < RATE; i++) {
    let v = 0;
    for (const f of freqs) v += amp * Math.sin((2 * Math.PI * f * i) / RATE + f); // spread phases: a lower crest
    buf.writeFloatLE(v, i * 8);
    buf.writeFloatLE(v, i * 8 + 4);
  }
  return loopInto(sink, buf);
}

// The left channel of `source` over `seconds`.
async function leftChannel(source, seconds) {
  const all = await record(source, { seconds, skip: 0.2 });
  const out = new Float64Array(Math.floor(all.length / 2));
  for (let i = 0; i < out.length; i++) out[i] = all[i * 2];
  return out;
}

// Amplitude in dB of the sine at f in x (Goertzel over a whole number of
// its periods, Hann-windowed against the other tones' leakage).
function toneDB(x, f) {
  const n = Math.floor(Math.floor((x.length * f) / RATE) * (RATE / f));
  const w = (2 * Math.PI * f) / RATE;
  let re = 0;
  let im = 0;
  for (let i = 0; i < n; i++) {
    const v = x[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
    re += v * Math.cos(w * i);
    im -= v * Math.sin(w * i);
  }
  const amp = (4 * Math.hypot(re, im)) / n;
  return amp > 1e-7 ? 20 * Math.log10(amp) : -140;
}

// The level of each tone once it has settled after a change: two readings
// in a row within 0.05 dB for every tone; on a machine too busy for that,
// the median of each tone's readings (a glitch of the devices moves it
// less than any one reading).
export async function toneLevels(source, freqs, seconds = 0.5) {
  const read = async () => {
    const x = await leftChannel(source, seconds);
    return freqs.map((f) => toneDB(x, f));
  };
  const readings = [await read()];
  for (let i = 0; i < 8; i++) {
    const now = await read();
    if (now.every((v, k) => Math.abs(v - readings.at(-1)[k]) < 0.05)) return now;
    readings.push(now);
  }
  return freqs.map((_, k) => {
    const sorted = readings.slice(-6).map((r) => r[k]).sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  });
}
