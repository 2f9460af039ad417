// Memory of the real program over a soak: the window on the soak set-up
// (8 channels, 2 buses, equalisers and loudness meters, a sweeping tone),
// /proc/PID/smaps of its main process read every minute and summed by kind
// of mapping, then each kind's growth fitted over the samples after the
// first 10 minutes. Not a test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_PROGRAM=build/src/sorvanex SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/memory_soak.mjs [minutes, default 40]
//
// SORV_SOAK_EVERY: seconds between samples (default 60).
// Prints a line per sample (RSS by kind, in KiB) and the slopes in MB/h.
import fs from 'node:fs';
import os from 'node:os';
import { playSweep, sleep, startWindow } from './soak_window.mjs';

const minutes = Number(process.argv[2] ?? 40);
const every = Number(process.env.SORV_SOAK_EVERY ?? 60);
const SETTLE_MIN = 10;

// The kind of a mapping from its smaps header's path field.
function kind(name) {
  if (!name) return 'anon';
  if (name.startsWith('[anon:')) return name;
  if (name === '[heap]' || name === '[stack]') return name;
  if (name.startsWith('[')) return 'other';
  if (name.startsWith('/memfd:')) return `memfd:${name.slice(7).split(' ')[0]}`;
  if (name.startsWith('/dev/shm/')) return 'shm';
  if (name.startsWith('/dev/')) return 'dev';
  return 'file';
}

// RSS and mapping count by kind, in KiB, for one process.
function sample(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const rss = {};
  const maps = {};
  let current = null;
  for (const line of text.split('\n')) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      current = kind(header[1].trim());
      maps[current] = (maps[current] ?? 0) + 1;
      rss[current] ??= 0;
      continue;
    }
    const m = /^Rss:\s+(\d+) kB/.exec(line);
    if (m && current) rss[current] += Number(m[1]);
  }
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const threads = Number(/Threads:\s+(\d+)/.exec(status)[1]);
  rss.total = Object.values(rss).reduce((a, b) => a + b, 0);
  return { rss, maps, threads };
}

// Least-squares slope of ys over xs.
function slope(xs, ys) {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den ? num / den : 0;
}

const stopTone = playSweep();
const w = await startWindow({ size: process.env.SORV_BENCH_SIZE ?? '1600x1000' });
const samples = [];
try {
  console.log(`main process ${w.prog.pid}, ${minutes} min, a sample every ${every} s, ${os.cpus().length} cores`);
  const t0 = Date.now();
  for (;;) {
    const t = (Date.now() - t0) / 60000;
    const s = { t, ...sample(w.prog.pid), load: os.loadavg()[0] };
    samples.push(s);
    const kinds = Object.entries(s.rss).filter(([, v]) => v > 0).map(([k, v]) => `${k}=${v}`).join(' ');
    console.log(`${t.toFixed(1)} min  threads ${s.threads}  load ${s.load.toFixed(1)}  ${kinds}`);
    if (t >= minutes) break;
    await sleep(every * 1000);
  }
} finally {
  await w.stop();
  stopTone();
}

const late = samples.filter((s) => s.t >= SETTLE_MIN);
if (late.length >= 3) {
  const xs = late.map((s) => s.t / 60);
  const kinds = new Set(late.flatMap((s) => Object.keys(s.rss)));
  console.log(`growth after ${SETTLE_MIN} min (${late.length} samples), MB/h:`);
  for (const k of kinds) {
    const mbh = slope(xs, late.map((s) => (s.rss[k] ?? 0) / 1024));
    const first = late[0].maps[k] ?? 0;
    const last = late[late.length - 1].maps[k] ?? 0;
    console.log(`  ${k.padEnd(24)} ${mbh.toFixed(2).padStart(7)}   mappings ${first} → ${last}`);
  }
}
