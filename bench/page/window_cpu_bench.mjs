// CPU of the page's renderer for a soak set-up: 8 input channels and 2 buses
// from a preset, equalisers and loudness meters on, a tone whose level
// sweeps so that every meter moves. The real program's window under the
// test display (WebKitGTK), measured in each drawing mode, beside the same
// page in headless Chromium against the test host. Not a test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_PROGRAM=build/src/sorvanex SORV_E2E_HOST=build/tests/e2e/sorv_e2e_host \
//     SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/window_cpu_bench.mjs [seconds per run, default 60]
//
// SORV_BENCH_SIZE: window size, "1600x1000" (default) or "max" (maximised).
// SORV_BENCH_RUNS: which runs, comma-separated, default all of
//   auto      the program as it starts (its own choice of drawing mode)
//   gl        WebKit compositing forced: painting and compositing in OpenGL
//   cpu       WebKit compositing forced, painting on the CPU (Skia)
//   hidden    as auto, with the window minimised
//   chromium  the page in headless Chromium (renderer and GPU process)
// Prints % of one core per process over the run, with the load average.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { acceptedAgreement, startHarness, waitUntil } from '../../tests/e2e/harness.mjs';
import { loopInto } from '../../tests/e2e/strips_audio.mjs';

const seconds = Number(process.argv[2] ?? 60);
const size = process.env.SORV_BENCH_SIZE ?? '1600x1000';
const runs = (process.env.SORV_BENCH_RUNS ?? 'auto,gl,cpu,hidden,chromium').split(',');
const [width, height] = size === 'max' ? [1920, 1080] : size.split('x').map(Number);
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// The soak preset: inputs from the test server's remap source (what plays
// into sov_null_b), routed to both buses.
const preset = {
  version: 1,
  channels: Array.from({ length: 8 }, (_, i) => ({
    id: i + 1, name: `In ${i + 1}`, deviceId: 'ff', deviceName: 'Remap Input', busAssignments: [0, 1],
    eqMode: 3, eqEnabled: true, eqGains: Array.from({ length: 11 }, (_, k) => (k % 2 ? -k : k) / 2),
    meterLufs: true, faderDB: -3 * (i % 3),
  })),
  buses: [
    { index: 0, name: 'Main', deviceId: 'ff', deviceName: 'Float Output', eqMode: 2, eqEnabled: true,
      eqGains: [2, -1, 1], meterLufs: true },
    { index: 1, name: 'Stream', deviceId: 'ff', deviceName: 'Null Output A', eqMode: 2, eqEnabled: true,
      eqGains: [-2, 1, 0], meterLufs: true },
  ],
};

// Four seconds of a 440 Hz sine whose level sweeps -40 … -3 dBFS and back.
function sweep() {
  const rate = 48000;
  const frames = rate * 4;
  const buf = Buffer.alloc(frames * 8);
  for (let i = 0; i < frames; i++) {
    const dB = -40 + 37 * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / frames));
    const v = 10 ** (dB / 20) * Math.sin((2 * Math.PI * 440 * i) / rate);
    buf.writeFloatLE(v, i * 8);
    buf.writeFloatLE(v, i * 8 + 4);
  }
  return buf;
}

function presetHome(dir) {
  const cfg = path.join(dir, 'SorvaneX');
  fs.mkdirSync(cfg, { recursive: true });
  const file = path.join(dir, 'soak.json');
  fs.writeFileSync(file, JSON.stringify(preset));
  fs.writeFileSync(path.join(cfg, 'lastpreset.txt'), file);
}

const sh = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return '';
  }
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

const pixel = (win, x, y) => {
  const file = path.join(os.tmpdir(), `sorv-cpu-bench-${process.pid}.png`);
  sh('import', ['-window', win, file]);
  const hex = sh('convert', [file, '-format', `%[hex:p{${x},${y}}]`, 'info:']).slice(0, 6);
  fs.rmSync(file, { force: true });
  return hex;
};

// The agreement accepted as a user would: scrolled to its end, "I Agree".
async function acceptAgreement(win) {
  await waitUntil(() => pixel(win, 5, 20) === '1F1F21', 'the agreement', 60000);
  for (let attempt = 0; attempt < 3; attempt++) {
    sh('xdotool', ['mousemove', '--window', win, '460', '200', 'click', '1']);
    sh('xdotool', ['windowactivate', '--sync', win, 'key', '--delay', '80', 'End']);
    await sleep(300);
    sh('xdotool', ['windowactivate', '--sync', win, 'key', '--delay', '80', 'Tab', 'Tab', 'Return']);
    try {
      await waitUntil(() => pixel(win, 5, 20) === '2E2E33', 'the mixer', 5000);
      return;
    } catch {
      // the click may have landed before the text was laid out: again
    }
  }
  throw new Error('the agreement could not be accepted');
}

// The real program in one drawing mode; answers its CPU figures.
async function programRun(name, env) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorv-cpu-bench-'));
  presetHome(path.join(tmp, 'config'));
  const prog = spawn(process.env.SORV_PROGRAM, [], {
    env: {
      ...process.env, ...env, XDG_CONFIG_HOME: path.join(tmp, 'config'), XDG_DATA_HOME: path.join(tmp, 'data'),
      XDG_CACHE_HOME: path.join(tmp, 'cache'),
      // No session bus: this copy runs on its own, whatever else runs.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${tmp}/no-bus`,
    },
    stdio: 'ignore',
  });
  try {
    const win = await waitUntil(
      () => sh('xdotool', ['search', '--onlyvisible', '--pid', String(prog.pid), '--name', '^Sorvane X$']).split('\n')[0],
      'the window', 60000);
    await acceptAgreement(win);
    await sleep(3000); // the preset's strips and the window's own fit
    if (size === 'max') sh('wmctrl', ['-i', '-r', win, '-b', 'add,maximized_vert,maximized_horz']);
    else sh('xdotool', ['windowsize', win, String(width), String(height)]);
    await sleep(1000);
    if (name === 'hidden') sh('xdotool', ['windowminimize', '--sync', win]);
    const web = await waitUntil(() => sh('pgrep', ['-P', String(prog.pid), '-x', 'WebKitWebProces']), 'the web process');
    await sleep(5000);
    return await measure({ web: [web], main: [prog.pid] });
  } finally {
    prog.kill();
    await new Promise((r) => (prog.exitCode !== null ? r() : prog.once('exit', r)));
    fs.rmSync(tmp, { recursive: true, force: true });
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

async function chromiumRun() {
  const h = await startHarness({
    name: 'cpu-bench', viewport: { width, height }, init: acceptedAgreement, before: presetHome,
  });
  try {
    await h.page.goto(h.url);
    await waitUntil(() => h.inPage(() => window.sov.page.get().channels.length === 8), 'the preset', 30000);
    await sleep(5000);
    const kids = descendants(process.pid);
    // Every renderer counts (the page's and any spare one), and the GPU
    // process, which composites there without a GPU.
    const of = (type) => kids.filter((k) => k.cmd.includes(`--type=${type}`)).map((k) => k.pid);
    return await measure({ renderer: of('renderer'), gpu: of('gpu-process'), host: [h.host.pid] });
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

const stopTone = loopInto('sov_null_b', sweep());
try {
  console.log(`${seconds} s per run, window ${size}, ${os.cpus().length} cores`);
  for (const run of runs) {
    const r = run === 'chromium' ? await chromiumRun() : await programRun(run, MODES[run]);
    const figures = Object.entries(r.cpu).map(([k, v]) => `${k} ${v.toFixed(1)} %`).join(', ');
    console.log(`${run.padEnd(9)} ${figures}   (load ${r.load[0].toFixed(1)} → ${r.load[1].toFixed(1)})`);
  }
} finally {
  stopTone();
}
