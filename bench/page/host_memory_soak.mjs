// Memory of the test host (the real application without a window) over a
// soak: the soak set-up's preset and sweeping tone, the page showing the mix
// in headless Chromium at 1600×1000, /proc/PID/smaps of the host read every
// minute and each kind's growth fitted after the first 10 minutes. With
// SORV_SOAK_WRAP the host runs under that command line (e.g. "heaptrack -o
// /tmp/host"; the samples are then of the host process inside it). Not a
// test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_E2E_HOST=build/tests/e2e/sorv_e2e_host SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/host_memory_soak.mjs [minutes, default 40]
//
// SORV_SOAK_EVERY: seconds between samples (default 60); SORV_SOAK_SETTLE:
// minutes left out of the fit (default 10).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { acceptedAgreement, startHarness, waitUntil } from '../../tests/e2e/harness.mjs';
import { printGrowth, sampleEvery } from './smaps.mjs';
import { playSweep, presetHome, sh } from './soak_window.mjs';

const minutes = Number(process.argv[2] ?? 40);
const every = Number(process.env.SORV_SOAK_EVERY ?? 60);
const SETTLE_MIN = Number(process.env.SORV_SOAK_SETTLE ?? 10);
const wrap = process.env.SORV_SOAK_WRAP?.split(' ').filter(Boolean) ?? [];

// The host's own process: the spawned one, or its child named like the
// host's program when it runs under a wrapper.
const hostPid = (spawned) =>
  wrap.length ? sh('pgrep', ['-P', String(spawned), '-x', path.basename(process.env.SORV_E2E_HOST).slice(0, 15)]) : String(spawned);

const stopTone = playSweep();
const h = await startHarness({ name: 'soak', viewport: { width: 1600, height: 1000 }, init: acceptedAgreement,
  before: presetHome, wrap });
let samples;
try {
  await h.page.goto(h.url);
  const pid = await waitUntil(() => hostPid(h.host.pid), 'the host process');
  await waitUntil(() => h.inPage(() => document.querySelectorAll('[data-testid^="ch-"]').length === 8), 'the strips', 30000);
  console.log(`host process ${pid}, ${minutes} min, a sample every ${every} s, ${os.cpus().length} cores`);
  samples = await sampleEvery({ host: pid }, minutes, every);
} finally {
  stopTone();
  await h.context.close().catch(() => {});
  h.host.stdin.end();
  await new Promise((r) => (h.host.exitCode !== null ? r() : h.host.once('exit', r)));
  fs.rmSync(h.tmp, { recursive: true, force: true });
}
printGrowth(samples, SETTLE_MIN);
