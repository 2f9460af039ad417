// A process's memory read from /proc/PID/smaps, summed by kind of mapping,
// and the growth of each kind fitted over a soak's samples.
import fs from 'node:fs';
import os from 'node:os';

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

// RSS and mapping count by kind, in KiB, and the thread count of one process.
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

// One sample's line: minutes, threads, load and RSS by kind.
function sampleLine(s) {
  const kinds = Object.entries(s.rss).filter(([, v]) => v > 0).map(([k, v]) => `${k}=${v}`).join(' ');
  return `${s.t.toFixed(1)} min  threads ${s.threads}  load ${s.load.toFixed(1)}  ${kinds}`;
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

// Prints each kind's growth in MB/h over the samples taken after
// `settleMin` minutes ({t: minutes, rss, maps}).
export function printGrowth(samples, settleMin) {
  const late = samples.filter((s) => s.t >= settleMin);
  if (late.length < 3) return;
  const xs = late.map((s) => s.t / 60);
  const kinds = new Set(late.flatMap((s) => Object.keys(s.rss)));
  console.log(`growth after ${settleMin} min (${late.length} samples), MB/h:`);
  for (const k of kinds) {
    const mbh = slope(xs, late.map((s) => (s.rss[k] ?? 0) / 1024));
    const first = late[0].maps[k] ?? 0;
    const last = late[late.length - 1].maps[k] ?? 0;
    console.log(`  ${k.padEnd(24)} ${mbh.toFixed(2).padStart(7)}   mappings ${first} → ${last}`);
  }
}

// Samples process `pid` every `every` seconds for `minutes`, printing a line
// for each; answers the samples.
export async function sampleEvery(pid, minutes, every) {
  const samples = [];
  const t0 = Date.now();
  for (;;) {
    const t = (Date.now() - t0) / 60000;
    const s = { t, ...sample(pid), load: os.loadavg()[0] };
    samples.push(s);
    console.log(sampleLine(s));
    if (t >= minutes) return samples;
    await new Promise((r) => setTimeout(r, every * 1000));
  }
}
