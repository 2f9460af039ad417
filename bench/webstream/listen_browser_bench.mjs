// Live listening in the browser, measured on the private sound server. Not a
// test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_E2E_HOST=build/tests/e2e/sorv_e2e_host SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/webstream/listen_browser_bench.mjs [seconds per phase, default 30] [buffers in ms, default 40,80]
//
// Latency, bus -> browser: the mixer's bus plays into one remapped half of
// a four-channel null sink, the listener's Chromium output into the other
// half, so one recording of that sink's monitor holds both on one clock. A
// 1 kHz burst every 600 ms enters an input strip; each burst's onset on the
// bus channels is paired with its onset in the browser's. Measured for each
// output path of the player: the audio worklet (a tab on 127.0.0.1, a
// secure page), the script processor on the same tab (the worklet hidden),
// and the script processor as a phone on the network meets it (Chromium in
// a network namespace of its own opening the machine's address over plain
// HTTP; needs root). Prints, per path and player buffer: bursts paired,
// latency p50/p95/max, the player's own output delay and total estimate,
// and its dropouts.
//
// HTTP load with listeners: with the tab playing (80 ms buffer) and a radio
// listener, a quiet spell and then a spell of wrk against the stream list
// and the decoder file, each as long as a phase. Prints per spell: the
// mixer's xruns, the player's dropouts and reconnects, radio bytes, and
// wrk's requests.
import { execFileSync } from 'node:child_process';
import { acceptedAgreement, freePort, startHarness, waitUntil } from '../../tests/e2e/harness.mjs';
import { radioListener, wrk } from '../../tests/e2e/listen_support.mjs';
import { phoneNetwork } from '../../tests/e2e/phone.mjs';
import { loopInto, record } from '../../tests/e2e/strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.error('needs the test sound server (scripts/testenv.sh)');
  process.exit(2);
}

const RATE = 48000;
const seconds = Number(process.argv[2] ?? 30);
const buffers = (process.argv[3] ?? '40,80').split(',').map(Number);
const PERIOD = 0.6; // longer than any latency measured, so pairs are unambiguous
const BURST = 0.03;
const AMP = 0.3;

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
const MAP = 'front-left,front-right,rear-left,rear-right';
const modules = [
  pactl('load-module', 'module-null-sink', 'sink_name=sov_lat', 'format=float32le', `rate=${RATE}`, 'channels=4',
    `channel_map=${MAP}`, `sink_properties="device.description='Latency Both'"`),
];
const half = (name, desc, channels) =>
  pactl('load-module', 'module-remap-sink', `sink_name=${name}`, 'master=sov_lat', 'channels=2', 'remix=no',
    `master_channel_map=${channels}`, 'channel_map=front-left,front-right',
    `sink_properties="device.description='${desc}'"`);
modules.push(half('sov_lat_bus', 'Latency Bus', 'front-left,front-right'));
modules.push(half('sov_lat_web', 'Latency Browser', 'rear-left,rear-right'));

// One burst per period, looped into the sink whose monitor feeds the
// default source ("Remap Input").
const burst = Buffer.alloc(Math.round(PERIOD * RATE) * 8);
for (let i = 0; i < BURST * RATE; i++) {
  const v = AMP * Math.sin((2 * Math.PI * 1000 * i) / RATE);
  burst.writeFloatLE(v, i * 8);
  burst.writeFloatLE(v, i * 8 + 4);
}

// Onsets (in samples) of channel `ch` of interleaved `s`: the first sample
// above half the burst's amplitude after at least 100 ms below it.
function onsets(s, channels, ch) {
  const quiet = 0.1 * RATE;
  const out = [];
  let last = -Infinity;
  for (let i = 0; i < s.length / channels; i++) {
    if (Math.abs(s[i * channels + ch]) < AMP / 2) continue;
    if (i - last > quiet) out.push(i);
    last = i;
  }
  return out;
}

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const stopBursts = loopInto('sov_null_b', burst);
const h = await startHarness({
  name: 'latency', viewport: { width: 1400, height: 900 }, init: acceptedAgreement, recordCalls: true, audible: true,
});
const { page, context, check } = h;
const call = (method, ...args) => page.evaluate(([m, a]) => window.sov.call(m, ...a), [method, args]);
const phoneNet = phoneNetwork();
let port;
let listener;

try {
  await check('bus -> browser latency', latency);
  await check('HTTP load with listeners', load);
} finally {
  await phoneNet?.remove();
  stopBursts();
  // The remapped halves may already have gone with their master.
  for (const m of modules.reverse()) {
    try {
      pactl('unload-module', m);
    } catch {}
  }
  await h.finish();
}

async function latency() {
  await page.goto(h.url);
  port = await freePort();
  const bus0 = page.getByTestId('bus-0');
  await bus0.waitFor({ timeout: 15000 });
  await bus0.getByLabel('output').selectOption({ label: 'Latency Bus' });
  await page.getByRole('button', { name: '+ INPUT' }).click();
  await page.locator('[data-testid^="ch-"]').first().waitFor();
  const sent = await page.evaluate(() => window.__sent.filter((m) => m.method === 'SetBus').pop());
  await call('SetBus', { ...sent.args[0], webOut: true, netName: 'Latency' });
  await call('SetWebSettings', { port, code: '' });
  await call('SetNetEnabled', true);
  await waitUntil(async () => (await call('WebStatus')).buses?.length === 1, 'bus published', 5000);

  listener = await context.newPage();
  await listener.goto(`http://127.0.0.1:${port}/b/1/`);
  await measurePath('worklet, 127.0.0.1', listener);
  const forced = await context.newPage();
  await forced.addInitScript(() =>
    Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get: () => undefined }));
  await forced.goto(`http://127.0.0.1:${port}/b/1/`);
  await measurePath('script processor, 127.0.0.1', forced);
  await forced.close();
  if (phoneNet) {
    const phone = await (await phoneNet.launch({ audible: true })).newPage();
    await phone.goto(`http://${phoneNet.host}:${port}/b/1/`);
    await measurePath(`script processor, ${phoneNet.host} (phone namespace)`, phone);
    await phone.close();
  }
}

// Every buffer size on the player page `listener`.
async function measurePath(name, listener) {
  for (const target of buffers) {
    await listener.locator('#buffer').selectOption(String(target));
    await listener.getByRole('button', { name: '▶ Listen' }).click();
    await listener.getByText('playing', { exact: true }).waitFor({ timeout: 10000 });
    // Chromium's sink inputs (a stopped player's too) go to the browser half
    // of the shared sink.
    await waitUntil(() => {
      const blocks = pactl('list', 'sink-inputs').split(/\n(?=Sink Input #)/);
      const mine = blocks.filter((b) => /application\.name = "Chromium"/i.test(b));
      for (const b of mine) pactl('move-sink-input', /^Sink Input #(\d+)/.exec(b)[1], 'sov_lat_web');
      return mine.length > 0;
    }, 'Chromium plays', 10000);
    await new Promise((r) => setTimeout(r, 2000)); // the jitter buffer fills
    const s = await record('sov_lat.monitor', { seconds, channels: 4, skip: 0, map: MAP });
    const bus = onsets(s, 4, 0);
    const web = onsets(s, 4, 2);
    const lat = [];
    for (const b of bus) {
      const w = web.find((x) => x > b && x - b < PERIOD * RATE);
      if (w !== undefined) lat.push(((w - b) / RATE) * 1000);
    }
    lat.sort((a, b) => a - b);
    const peak = (ch) => s.reduce((m, v, i) => (i % 4 === ch ? Math.max(m, Math.abs(v)) : m), 0).toFixed(3);
    const shown = await listener.evaluate(() =>
      ['dOut', 'dTot', 'dUnd'].map((id) => document.getElementById(id).textContent));
    const f = (v) => (v === undefined ? '-' : v.toFixed(1));
    console.log(`${name}, buffer ${target} ms: ${lat.length}/${bus.length} bursts paired; bus -> browser latency ` +
      `p50 ${f(pct(lat, 50))} ms, p95 ${f(pct(lat, 95))} ms, max ${f(lat[lat.length - 1])} ms; ` +
      `player's output ${shown[0]}, estimate ${shown[1]}, dropouts ${shown[2]}; peaks: bus ${peak(0)}, browser ${peak(2)}`);
    await listener.getByRole('button', { name: '■ Stop' }).click();
  }
}

async function load() {
  await listener.locator('#buffer').selectOption('80');
  await listener.getByRole('button', { name: '▶ Listen' }).click();
  await listener.getByText('playing', { exact: true }).waitFor({ timeout: 10000 });
  const radio = radioListener(`http://127.0.0.1:${port}/b/1/radio.mp3`);
  await new Promise((r) => setTimeout(r, 2000));
  const counters = async () => {
    const lv = await call('Levels');
    const [und, rc] = await listener.evaluate(() =>
      ['dUnd', 'dRc'].map((id) => Number(document.getElementById(id).textContent)));
    return { xruns: lv.drops + lv.underruns, und, rc, radio: radio.bytes };
  };
  const spell = async (what, work) => {
    await call('ResetXruns');
    const a = await counters();
    const done = await work();
    const b = await counters();
    console.log(`${what}: mixer xruns ${b.xruns}, player dropouts ${b.und - a.und}, reconnects ${b.rc - a.rc}, ` +
      `radio ${((b.radio - a.radio) / 1000).toFixed(0)} kB${done ?? ''}`);
  };
  try {
    await spell('quiet', () => new Promise((r) => setTimeout(r, seconds * 1000)));
    await spell('wrk', async () => {
      const [list, asset] = await Promise.all([
        wrk(`http://127.0.0.1:${port}/`, seconds),
        wrk(`http://127.0.0.1:${port}/assets/opus-decoder.min.js`, seconds),
      ]);
      return `; wrk ${(list.requests / seconds).toFixed(0)} stream lists/s, ` +
        `${(asset.requests / seconds).toFixed(0)} decoder files/s ${list.errors} ${asset.errors}`;
    });
  } finally {
    radio.stop();
  }
}
