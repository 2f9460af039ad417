// Sound for the strips' and equaliser's end-to-end tests, on the private sound
// server: frames looped into a sink, what a source delivers, and the level
// of what a sink plays, read from its monitor.
import { spawn } from 'node:child_process';

const RATE = 48000;

// A sine looping into `sink` (float32 stereo) until stopped.
export function playTone(sink, { freq = 1000, amp = 0.1 } = {}) {
  const frames = RATE; // one second, a whole number of periods of 1 kHz
  const buf = Buffer.alloc(frames * 8);
  for (let i = 0; i < frames; i++) {
    const v = amp * Math.sin((2 * Math.PI * freq * i) / RATE);
    buf.writeFloatLE(v, i * 8);
    buf.writeFloatLE(v, i * 8 + 4);
  }
  return loopInto(sink, buf);
}

// Float32 stereo frames played into `sink` over and over; answers the
// function that stops them.
export function loopInto(sink, buf) {
  const child = spawn('pacat', ['--playback', `--device=${sink}`, '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--raw', '--latency-msec=40'], { stdio: ['pipe', 'ignore', 'inherit'] });
  let stopped = false;
  const feed = () => {
    while (!stopped && child.stdin.write(buf));
    if (!stopped) child.stdin.once('drain', feed);
  };
  child.stdin.on('error', () => {});
  feed();
  return () => {
    stopped = true;
    child.kill();
  };
}

// `seconds` of `source` as float32 samples with `channels` interleaved,
// after skipping what the server had buffered. `map` names the channels
// (parec records nothing beyond stereo without one).
export function record(source, { seconds = 0.4, channels = 2, skip = 0.15, map } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('parec', [`--device=${source}`, '--format=float32le', `--rate=${RATE}`, `--channels=${channels}`,
      ...(map ? [`--channel-map=${map}`] : []), '--raw', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const want = Math.round((seconds + skip) * RATE) * channels * 4;
    const chunks = [];
    let got = 0;
    child.stdout.on('data', (c) => {
      chunks.push(c);
      got += c.length;
      if (got >= want) child.kill();
    });
    child.once('error', reject);
    child.once('close', () => {
      const all = Buffer.concat(chunks).subarray(Math.round(skip * RATE) * channels * 4, want);
      const samples = new Float32Array(Math.floor(all.length / (channels * 4)) * channels);
      for (let i = 0; i < samples.length; i++) samples[i] = all.readFloatLE(i * 4);
      resolve(samples);
    });
  });
}

// Level in dBFS (RMS) of the first two channels of `source` over `seconds`,
// after skipping what the server had buffered.
export async function levelOf(source, { seconds = 0.4, channels = 2, skip = 0.15 } = {}) {
  const all = await record(source, { seconds, channels, skip });
  const frames = all.length / channels;
  if (frames === 0) throw new Error(`no audio from ${source}`);
  // The median of 10 ms blocks: a dropout of the server or the devices
  // (not what these tests look at) moves it less than a plain RMS.
  const block = RATE / 100;
  const levels = [];
  for (let b = 0; b + block <= frames; b += block) {
    let sum = 0;
    for (let i = b; i < b + block; i++) {
      for (let c = 0; c < 2; c++) {
        const v = all[i * channels + c];
        sum += v * v;
      }
    }
    levels.push(Math.sqrt(sum / (block * 2)));
  }
  levels.sort((a, b) => a - b);
  const rms = levels[Math.floor(levels.length / 2)];
  return rms > 1e-6 ? 20 * Math.log10(rms) : -120;
}

// The level once it has settled after a change: two readings in a row
// within 0.1 dB (an engine change reaches the sink within a period or two,
// the server's buffer adds its own latency).
export async function settledLevel(source, opts = {}) {
  let last = await levelOf(source, opts);
  for (let i = 0; i < 8; i++) {
    const now = await levelOf(source, opts);
    if (Math.abs(now - last) < 0.1 || (now < -90 && last < -90)) return now;
    last = now;
  }
  return last;
}
