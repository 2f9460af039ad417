// The page after a flood of remote-control actions: the real program's
// window under the test display with the soak set-up (8 input channels and
// 2 buses, meters moving), its remote control on, then 50 loopback
// addresses sending fader and mute actions to all ten strips, two
// connections each, every action as soon as the one before was answered,
// for SORV_FLOOD_SECONDS (default 30). The reference is the same window in
// the SORV_FLOOD_REST seconds (default 10) before the flood. With
// SORV_FLOOD_TONE=0 no tone plays: the meters rest and the page draws only
// what the flood changes. Prints the web process's and the program's % of
// one core as means before, during and after the flood and second by second
// after it, how long after the flood the web process was back under 20 % of
// a core, the actions answered by status, and the web process's memory
// before and after. Not a test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_PROGRAM=build/src/sorvanex SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/action_flood_bench.mjs [seconds after the flood, default 30]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import { playSweep, sleep, startWindow } from './soak_window.mjs';

const floodSeconds = Number(process.env.SORV_FLOOD_SECONDS ?? 30);
const restSeconds = Number(process.env.SORV_FLOOD_REST ?? 10);
const afterSeconds = Number(process.argv[2] ?? 30);
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString());

const ticks = (pid) => {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return NaN;
  }
};
const rssMiB = (pid) => {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
};

// % of one core of each process, one figure a second, until stopped.
function sampler(pids) {
  const series = Object.fromEntries(Object.keys(pids).map((k) => [k, []]));
  let last = Object.fromEntries(Object.entries(pids).map(([k, p]) => [k, ticks(p)]));
  let at = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    for (const [k, p] of Object.entries(pids)) {
      const t = ticks(p);
      series[k].push(((t - last[k]) / TICK / ((now - at) / 1000)) * 100);
      last[k] = t;
    }
    at = now;
  }, 1000);
  return { series, stop: () => clearInterval(timer) };
}

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Actions from 50 addresses, two at a time each, until `until`; answers by status.
async function flood(port, until) {
  const statuses = {};
  let n = 0;
  const targets = [
    ...Array.from({ length: 8 }, (_, i) => (k) => `/api/ch/${i + 1}/volume?db=${-(k % 40)}`),
    ...Array.from({ length: 2 }, (_, i) => (k) => `/api/bus/${i + 1}/${k % 5 ? 'down?db=0.5' : 'mute'}`),
  ];
  const worker = async (agent) => {
    while (Date.now() < until) {
      const k = n++;
      const status = await new Promise((resolve) => {
        const req = http.get({ host: '127.0.0.1', port, agent, path: targets[k % targets.length](k) }, (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode));
        });
        req.setTimeout(5000, () => req.destroy());
        req.on('error', () => resolve('error'));
      });
      statuses[status] = (statuses[status] ?? 0) + 1;
      if (status === 'error') await sleep(10);
    }
  };
  const workers = [];
  for (let a = 0; a < 50; a++) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 2, localAddress: `127.0.0.${a + 2}` });
    workers.push(worker(agent), worker(agent));
  }
  await Promise.all(workers);
  return statuses;
}

const mean = (xs) => xs.reduce((s, x) => s + x, 0) / Math.max(1, xs.length);

const port = await freePort();
const stopTone = process.env.SORV_FLOOD_TONE === '0' ? () => {} : playSweep();
const w = await startWindow({
  files: { 'control.json': JSON.stringify({ httpEnabled: true, port, allowLAN: false }) },
});
try {
  await sleep(3000);
  const rssBefore = rssMiB(w.web);
  const s = sampler({ web: w.web, main: w.prog.pid });
  const load0 = os.loadavg()[0];
  await sleep(restSeconds * 1000);
  const floodStart = s.series.web.length;
  const statuses = await flood(port, Date.now() + floodSeconds * 1000);
  const floodEnd = s.series.web.length;
  const load1 = os.loadavg()[0];
  await sleep(afterSeconds * 1000);
  s.stop();
  const web = s.series.web;
  const after = web.slice(floodEnd);
  const under = after.findIndex((x) => x < 20);
  console.log(`flood ${floodSeconds} s from 50 addresses, ${os.cpus().length} cores, load ${load0.toFixed(1)} → ${load1.toFixed(1)}`);
  console.log(`actions answered: ${Object.entries(statuses).map(([k, v]) => `${k} ${v}`).join(', ')}` +
    ` (${(Object.values(statuses).reduce((a, b) => a + b, 0) / floodSeconds).toFixed(0)} a second)`);
  for (const [name, xs] of Object.entries(s.series)) {
    console.log(`${name.padEnd(5)} before ${mean(xs.slice(0, floodStart)).toFixed(1)} %, during ` +
      `${mean(xs.slice(floodStart, floodEnd)).toFixed(1)} %, after ${mean(xs.slice(floodEnd)).toFixed(1)} %`);
  }
  console.log(`web after the flood, second by second: ${after.map((x) => x.toFixed(0)).join(' ')}`);
  console.log(`web back under 20 % of a core: ${under < 0 ? 'not within the run' : `in the ${under + 1}. second after`}`);
  console.log(`web memory ${rssBefore.toFixed(0)} → ${rssMiB(w.web).toFixed(0)} MiB`);
} finally {
  await w.stop();
  stopTone();
}
