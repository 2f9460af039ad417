// The soak set-up shared by the window benchmarks: 8 input channels and 2
// buses from a preset, equalisers and loudness meters on, a tone whose level
// sweeps so that every meter moves, and the real program's window started
// on it under the test display with its agreement accepted.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitUntil } from '../../tests/e2e/harness.mjs';
import { loopInto } from '../../tests/e2e/strips_audio.mjs';

// Inputs from the test server's remap source (what plays into sov_null_b),
// routed to both buses.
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

// The sweep looping into the remap source's sink; answers its stop.
export const playSweep = () => loopInto('sov_null_b', sweep());

// Writes the preset into configuration folder `dir` as the remembered one.
export function presetHome(dir) {
  const cfg = path.join(dir, 'SorvaneX');
  fs.mkdirSync(cfg, { recursive: true });
  const file = path.join(dir, 'soak.json');
  fs.writeFileSync(file, JSON.stringify(preset));
  fs.writeFileSync(path.join(cfg, 'lastpreset.txt'), file);
}

export const sh = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch {
    return '';
  }
};
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const pixel = (win, x, y) => {
  const file = path.join(os.tmpdir(), `sorv-soak-${process.pid}.png`);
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

// The WebKit processes the program started, by kind: "web" and "network"
// (a second one of a kind is "web2", and so on).
export function webkitProcesses(pid) {
  const out = {};
  for (const [comm, kind] of [['WebKitWebProces', 'web'], ['WebKitNetworkPr', 'network']]) {
    const pids = sh('pgrep', ['-P', String(pid), '-x', comm]).split('\n').filter(Boolean);
    pids.forEach((p, i) => (out[i ? `${kind}${i + 1}` : kind] = p));
  }
  return out;
}

// Starts the program (SORV_PROGRAM) with its own folders and the preset,
// `env` added to its environment and `files` (name -> text) in its settings
// folder, accepts the agreement and sizes the window (`size` "WxH" or
// "max"). Answers {prog, win, web (the web process), stop()}.
export async function startWindow({ env = {}, size = '1600x1000', files = {} } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorv-soak-'));
  presetHome(path.join(tmp, 'config'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(tmp, 'config', 'SorvaneX', name), text);
  const prog = spawn(process.env.SORV_PROGRAM, [], {
    env: {
      ...process.env, ...env, XDG_CONFIG_HOME: path.join(tmp, 'config'), XDG_DATA_HOME: path.join(tmp, 'data'),
      XDG_CACHE_HOME: path.join(tmp, 'cache'),
      // No session bus: this copy runs on its own, whatever else runs.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${tmp}/no-bus`,
    },
    stdio: 'ignore',
  });
  const stop = async () => {
    prog.kill();
    await new Promise((r) => (prog.exitCode !== null ? r() : prog.once('exit', r)));
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  try {
    const win = await waitUntil(
      () => sh('xdotool', ['search', '--onlyvisible', '--pid', String(prog.pid), '--name', '^Sorvane X$']).split('\n')[0],
      'the window', 60000);
    await acceptAgreement(win);
    await sleep(3000); // the preset's strips and the window's own fit
    if (size === 'max') sh('wmctrl', ['-i', '-r', win, '-b', 'add,maximized_vert,maximized_horz']);
    else sh('xdotool', ['windowsize', win, ...size.split('x')]);
    await sleep(1000);
    const web = await waitUntil(() => webkitProcesses(prog.pid).web, 'the web process');
    return { prog, win, web, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
