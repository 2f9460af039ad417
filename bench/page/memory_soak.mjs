// Memory of the real program over a soak: the window on the soak set-up
// (8 channels, 2 buses, equalisers and loudness meters, a sweeping tone),
// /proc/PID/smaps of its main process and of the WebKit web and network
// processes it started read every minute and summed by kind of mapping,
// then each kind's growth in each process fitted over the samples after the
// first 10 minutes. Not a test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_PROGRAM=build/src/sorvanex SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/memory_soak.mjs [minutes, default 40]
//
// SORV_SOAK_EVERY: seconds between samples (default 60); SORV_SOAK_SETTLE:
// minutes left out of the fit (default 10).
// Prints lines per sample (each process's RSS by kind, in KiB, under the sum
// of their totals) and the slopes in MB/h.
import os from 'node:os';
import { printGrowth, sampleEvery } from './smaps.mjs';
import { playSweep, startWindow, webkitProcesses } from './soak_window.mjs';

const minutes = Number(process.argv[2] ?? 40);
const every = Number(process.env.SORV_SOAK_EVERY ?? 60);
const SETTLE_MIN = Number(process.env.SORV_SOAK_SETTLE ?? 10);

const stopTone = playSweep();
const w = await startWindow({ size: process.env.SORV_BENCH_SIZE ?? '1600x1000' });
let samples;
try {
  const pids = { main: w.prog.pid, ...webkitProcesses(w.prog.pid) };
  console.log(`processes ${Object.entries(pids).map(([k, v]) => `${k} ${v}`).join(', ')}, ${minutes} min, ` +
    `a sample every ${every} s, ${os.cpus().length} cores`);
  samples = await sampleEvery(pids, minutes, every);
} finally {
  await w.stop();
  stopTone();
}

printGrowth(samples, SETTLE_MIN);
