// CPU of the page's renderer for a soak set-up: 8 input channels and 2 buses
// from a preset, equalisers and loudness meters on, a tone whose level
// sweeps so that every meter moves. The real program's window under the
// test display (WebKitGTK), measured in each drawing mode, beside the same
// page in Chromium against the test host in a window on the same display,
// drawn and shown there as the program's window is. Not a test; run by
// hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_PROGRAM=build/src/sorvanex SORV_E2E_HOST=build/tests/e2e/sorv_e2e_host \
//     SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/window_cpu_bench.mjs [seconds per run, default 60]
//
// SORV_BENCH_SIZE: window size, "1600x1000" (default) or "max" (maximised).
// SORV_BENCH_RUNS: which runs, comma-separated, default all but the last of
//   auto      the program as it starts (its own choice of drawing mode)
//   gl        WebKit compositing forced: painting and compositing in OpenGL
//   cpu       WebKit compositing forced, painting on the CPU (Skia)
//   hidden    as auto, with the window minimised
//   chromium  the page in a Chromium window on the display (renderer, GPU
//             and browser process)
//   headless  the page in headless Chromium (the same processes): drawn but
//             shown nowhere, to tell drawing from showing
// Prints % of one core per process over the run, the display's X server
// among them (it takes every frame a window shows), with the load average.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { acceptedAgreement, startHarness, waitUntil } from '../../tests/e2e/harness.mjs';
import { playSweep, presetHome, sh, sleep, startWindow } from './soak_window.mjs';

const seconds = Number(process.argv[2] ?? 60);
const size = process.env.SORV_BENCH_SIZE ?? '1600x1000';
const runs = (process.env.SORV_BENCH_RUNS ?? 'auto,gl,cpu,hidden,chromium').split(',');
const [width, height] = size === 'max' ? [1920, 1080] : size.split('x').map(Number);
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// utime + stime of a process in clock ticks, or NaN once it is gone.
function cpuTicks(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return NaN;
  }
}

// % of one core each named group of processes used over `seconds`.
async function measure(groups) {
  const load0 = os.loadavg()[0];
  const ticks = (pids) => pids.reduce((sum, pid) => sum + cpuTicks(pid), 0);
  const t0 = Object.fromEntries(Object.entries(groups).map(([k, pids]) => [k, ticks(pids)]));
  const start = Date.now();
  await sleep(seconds * 1000);
  const wall = (Date.now() - start) / 1000;
  const out = {};
  for (const [k, pids] of Object.entries(groups)) out[k] = ((ticks(pids) - t0[k]) / TICK / wall) * 100;
  return { cpu: out, load: [load0, os.loadavg()[0]] };
}

// The test environment's X server (the display's), from its list of
// processes; none outside it.
function xServer() {
  const list = process.env.SORV_TESTENV ? path.join(process.env.SORV_TESTENV, 'pids') : '';
  if (!list || !fs.existsSync(list)) return [];
  return fs.readFileSync(list, 'utf8').split('\n').filter((pid) => sh('ps', ['-o', 'comm=', '-p', pid]) === 'Xvfb');
}

// The real program in one drawing mode; answers its CPU figures.
async function programRun(name, env) {
  const w = await startWindow({ env, size });
  try {
    if (name === 'hidden') sh('xdotool', ['windowminimize', '--sync', w.win]);
    await sleep(5000);
    return await measure({ web: [w.web], main: [w.prog.pid], xvfb: xServer() });
  } finally {
    await w.stop();
  }
}

// Processes under `root` (its descendants), with their command lines.
function descendants(root) {
  const parent = {};
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      parent[d] = fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1];
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = parent[pid]; p && p !== '0'; p = parent[p]) if (p === String(root)) return true;
    return false;
  };
  return Object.keys(parent).filter(under).map((pid) => {
    let cmd = '';
    try {
      cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      // gone meanwhile
    }
    return { pid, cmd };
  });
}

async function chromiumRun(headed) {
  const h = await startHarness({
    name: 'cpu-bench', viewport: { width, height }, init: acceptedAgreement, before: presetHome, headed,
  });
  try {
    await h.page.goto(h.url);
    await waitUntil(() => h.inPage(() => window.sov.page.get().channels.length === 8), 'the preset', 30000);
    await sleep(5000);
    const kids = descendants(process.pid);
    // Every renderer counts (the page's and any spare one), the GPU
    // process, which composites there without a GPU, and the browser
    // process, which hands a window's frames to the display.
    const of = (type) => kids.filter((k) => k.cmd.includes(`--type=${type}`)).map((k) => k.pid);
    const browser = kids.filter((k) => /\/chromium$/.test(k.cmd.split('\0')[0]) && !k.cmd.includes('--type=')).map((k) => k.pid);
    return await measure({ renderer: of('renderer'), gpu: of('gpu-process'), browser, host: [h.host.pid],
      xvfb: xServer() });
  } finally {
    await h.context.close().catch(() => {});
    h.host.stdin.end();
    await new Promise((r) => (h.host.exitCode !== null ? r() : h.host.once('exit', r)));
    fs.rmSync(h.tmp, { recursive: true, force: true });
  }
}

const MODES = {
  auto: {},
  gl: { WEBKIT_FORCE_COMPOSITING_MODE: '1' },
  cpu: { WEBKIT_FORCE_COMPOSITING_MODE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' },
  hidden: {},
};

const stopTone = playSweep();
try {
  console.log(`${seconds} s per run, window ${size}, ${os.cpus().length} cores`);
  for (const run of runs) {
    const r = run === 'chromium' || run === 'headless' ? await chromiumRun(run === 'chromium')
      : await programRun(run, MODES[run]);
    const figures = Object.entries(r.cpu).map(([k, v]) => `${k} ${v.toFixed(1)} %`).join(', ');
    console.log(`${run.padEnd(9)} ${figures}   (load ${r.load[0].toFixed(1)} → ${r.load[1].toFixed(1)})`);
  }
} finally {
  stopTone();
}
