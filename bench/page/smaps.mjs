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

// One process's part of a sample's lines: name, pid, threads and RSS by kind.
function processLine(name, pid, s) {
  if (!s) return `  ${name.padEnd(8)} ${String(pid).padStart(7)}  gone`;
  const kinds = Object.entries(s.rss).filter(([, v]) => v > 0).map(([k, v]) => `${k}=${v}`).join(' ');
  return `  ${name.padEnd(8)} ${String(pid).padStart(7)}  threads ${String(s.threads).padStart(3)}  ${kinds}`;
}

// The process's sample, or null once it has gone.
function sampleOrGone(pid) {
  try {
    return sample(pid);
  } catch {
    return null;
  }
}

// The RSS of every process of a sample, in KiB (those gone count 0).
const totalOfAll = (of) => Object.values(of).reduce((sum, p) => sum + (p?.rss.total ?? 0), 0);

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

// Prints each process's growth by kind in MB/h over the samples taken
// after `settleMin` minutes ({t: minutes, of: {name: {rss, maps}}}).
export function printGrowth(samples, settleMin) {
  const late = samples.filter((s) => s.t >= settleMin);
  if (late.length < 3) return;
  const xs = late.map((s) => s.t / 60);
  const names = [...new Set(late.flatMap((s) => Object.keys(s.of)))];
  console.log(`growth after ${settleMin} min (${late.length} samples), MB/h:`);
  for (const name of names) {
    const of = late.map((s) => s.of[name]);
    if (of.some((p) => !p)) {
      console.log(`  ${name}: gone during the soak, not fitted`);
      continue;
    }
    console.log(`  ${name}`);
    const kinds = new Set(of.flatMap((p) => Object.keys(p.rss)));
    for (const k of kinds) {
      const mbh = slope(xs, of.map((p) => (p.rss[k] ?? 0) / 1024));
      const maps = k === 'total' ? '' : `   mappings ${of[0].maps[k] ?? 0} → ${of[of.length - 1].maps[k] ?? 0}`;
      console.log(`    ${k.padEnd(24)} ${mbh.toFixed(2).padStart(7)}${maps}`);
    }
  }
  if (names.length > 1) {
    const all = late.map((s) => totalOfAll(s.of) / 1024);
    console.log(`  total of all ${slope(xs, all).toFixed(2)}`);
  }
}

// Samples the processes `pids` ({name: pid}) every `every` seconds for
// `minutes`, printing lines for each sample; answers the samples.
export async function sampleEvery(pids, minutes, every) {
  const samples = [];
  const t0 = Date.now();
  for (;;) {
    const t = (Date.now() - t0) / 60000;
    const of = Object.fromEntries(Object.entries(pids).map(([name, pid]) => [name, sampleOrGone(pid)]));
    samples.push({ t, of });
    console.log(`${t.toFixed(1)} min  load ${os.loadavg()[0].toFixed(1)}  total of all ${totalOfAll(of)}`);
    for (const [name, pid] of Object.entries(pids)) console.log(processLine(name, pid, of[name]));
    if (t >= minutes) return samples;
    await new Promise((r) => setTimeout(r, every * 1000));
  }
}
