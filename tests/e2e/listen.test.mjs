// Browser listening end to end: the mixer publishes a bus carrying a tone;
// a second Chromium tab opens the listening page, enters the access code,
// picks the bus and plays it live (Opus over WebSocket, decoded in the
// page). The tab's own output is recorded through its sink input on the
// private sound server and checked for the tone's pitch and level and for
// dropouts. SORV_LISTEN_SECONDS sets how long it plays (10 s by default;
// 60 s for the full run).
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { acceptedAgreement, freePort, startHarness, waitUntil } from './harness.mjs';
import { playTone, record } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const RATE = 48000;
const SECONDS = Number(process.env.SORV_LISTEN_SECONDS ?? 10);
const TONE_DB = 20 * Math.log10(0.1 / Math.SQRT2);
const CODE = 'Ohr 7';

// The sink Chromium's sink input plays into, once it exists, provided
// nothing else plays there (so the sink's monitor carries Chromium alone).
function chromiumSink() {
  const out = execFileSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' });
  const inputs = out.split(/\n(?=Sink Input #)/).map((block) => ({
    sink: /\n\s*Sink: (\d+)/.exec(block)?.[1],
    chromium: /application\.name = "Chromium"/i.test(block),
  }));
  const mine = inputs.find((i) => i.chromium);
  if (!mine) return null;
  assert.equal(inputs.filter((i) => i.sink === mine.sink).length, 1, 'Chromium alone on its sink');
  const sinks = execFileSync('pactl', ['list', 'sinks', 'short'], { encoding: 'utf8' });
  return new RegExp(`^${mine.sink}\\t(\\S+)`, 'm').exec(sinks)[1];
}

// Pitch from zero crossings and level as RMS in dBFS, both over the 10 ms
// blocks that carry sound, and the count of blocks that fell silent.
function analyse(s) {
  const perBlock = [];
  let sum = 0;
  let sounding = 0;
  let silent = 0;
  for (let b = 0; b + 480 <= s.length; b += 480) {
    let peak = 0;
    for (let i = b; i < b + 480; i++) peak = Math.max(peak, Math.abs(s[i]));
    if (peak < 0.01) {
      silent++;
      continue;
    }
    sounding++;
    let crossings = 0;
    for (let i = b + 1; i < b + 480; i++) crossings += (s[i - 1] < 0) !== (s[i] < 0);
    perBlock.push(crossings);
    for (let i = b; i < b + 480; i++) sum += s[i] * s[i];
  }
  perBlock.sort((a, b) => a - b);
  const median = perBlock[perBlock.length >> 1] ?? 0;
  return { freq: (median / 2) * (RATE / 479), db: 10 * Math.log10(sum / (sounding * 480)), silent };
}

const stopTone = playTone('sov_null_b'); // into "Remap Input", the default source
const h = await startHarness({ name: 'listen', viewport: { width: 1400, height: 900 }, init: acceptedAgreement,
  recordCalls: true, audible: true });
const { page, check, context } = h;
const call = (method, ...args) => page.evaluate(([m, a]) => window.sov.call(m, ...a), [method, args]);

try {
  await page.goto(h.url);
  const port = await freePort();
  let listener;

  await check('a bus marked for listening is published while network audio is on', async () => {
    const bus0 = page.getByTestId('bus-0');
    await bus0.waitFor({ timeout: 15000 });
    await bus0.getByLabel('output').selectOption({ label: 'Float Output' });
    await page.getByRole('button', { name: '+ INPUT' }).click();
    await page.locator('[data-testid^="ch-"]').first().waitFor();
    const sent = await page.evaluate(() => window.__sent.filter((m) => m.method === 'SetBus').pop());
    assert.ok(sent, 'the page configured bus 0');
    const bus = { ...sent.args[0], webOut: true, netName: 'Saal <1>' };
    await call('SetBus', bus);
    const applied = await call('SetWebSettings', { port, code: ` ${CODE} ` });
    assert.deepEqual(applied, { port, code: CODE });
    assert.deepEqual(await call('WebSettings'), { port, code: CODE });
    await call('SetNetEnabled', true);
    const st = await waitUntil(async () => {
      const s = await call('WebStatus');
      return s.running && s.buses?.length === 1 && s;
    }, 'bus published', 5000);
    assert.equal(st.buses[0].name, 'Saal <1>');
    assert.equal(st.code, true);
    assert.equal(st.codecs.opus, true);
  });

  await check('the listener enters the code, picks the bus and hears the tone live', async () => {
    listener = await context.newPage();
    listener.on('pageerror', (e) => h.problems.push(`listener: ${e.message}`));
    await listener.goto(`http://127.0.0.1:${port}/`);
    await listener.getByRole('heading', { name: 'Access code' }).waitFor();
    await listener.locator('#code').fill(CODE);
    await listener.getByRole('button', { name: 'OK' }).click();
    await listener.getByRole('link', { name: /Saal <1>/ }).click();
    await listener.getByRole('heading', { name: 'Saal <1>' }).waitFor();
    assert.equal(await listener.title(), 'Saal <1> – Sorvane X');
    await listener.locator('#buffer').selectOption('300');
    await listener.getByRole('button', { name: '▶ Listen' }).click();
    await listener.getByText('playing', { exact: true }).waitFor({ timeout: 10000 });
    const st = await call('WebStatus');
    assert.equal(st.buses[0].live, 1);
    const sink = await waitUntil(async () => chromiumSink(), 'Chromium plays into the sound server', 10000);
    await new Promise((r) => setTimeout(r, 1500)); // past the jitter buffer's start
    const stereo = await record(`${sink}.monitor`, { seconds: SECONDS, skip: 0 });
    const rec = analyse(stereo.filter((_, i) => i % 2 === 0));
    const shown = await listener.evaluate(() => ['dNet', 'dBuf', 'dOut', 'dTot', 'dUnd', 'dKb'].map((id) => document.getElementById(id).textContent).join(' | '));
    console.log(`# player: ${shown}; level bar ${await listener.locator('#level').getAttribute('style')}; recorded ${JSON.stringify(rec)}`);
    assert.ok(Math.abs(rec.freq - 1000) < 5, `pitch ${rec.freq.toFixed(1)} Hz`);
    assert.ok(Math.abs(rec.db - TONE_DB) < 1.5, `level ${rec.db.toFixed(2)} dBFS, expected ${TONE_DB.toFixed(2)}`);
    // The player's own count covers the stream and its jitter buffer; gaps
    // after it (the browser's audio output starved on a loaded host) show
    // only in the recording, which must still carry the tone nearly all along.
    assert.equal(await listener.locator('#dUnd').textContent(), '0', 'the player counted no dropout');
    assert.ok(rec.silent <= SECONDS * 10, `${rec.silent} silent 10 ms blocks in ${SECONDS} s`);
    assert.match(await listener.locator('#dNet').textContent(), /^\d+ ms$/);
  });

  await check('switching network audio off withdraws the bus and the player reconnects', async () => {
    await call('SetNetEnabled', false);
    await listener.getByText('connection lost – reconnecting …').waitFor({ timeout: 5000 });
    await waitUntil(async () => !(await call('WebStatus')).running, 'socket closed', 5000);
  });

  await check('the QR code reads back as the listening link', async () => {
    const link = `http://192.168.1.20:${port}/`;
    const url = await call('WebQR', link);
    assert.match(url, /^data:image\/png;base64,/);
    const png = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
    const read = execFileSync('zbarimg', ['--quiet', '--raw', '-'], { input: png, encoding: 'utf8' });
    assert.equal(read.trim(), link);
    assert.equal(await call('WebQR', ''), '');
    assert.equal(await call('WebQR', 'x'.repeat(8000)), '');
  });

  await check('no page errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTone();
  await h.finish();
}
