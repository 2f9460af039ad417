// Browser listening end to end: the mixer publishes a bus carrying a tone;
// a second Chromium tab opens the listening page, enters the access code,
// picks the bus and plays it live (Opus over WebSocket, decoded in the
// page). The tab's own output is recorded through its sink input on the
// private sound server and checked for the tone's pitch and level and for
// dropouts; then wrk loads the listening server while the tab and a radio
// listener play. Then a phone on the network (its own network namespace,
// tests/e2e/phone.mjs) does the same from the machine's network address,
// where the page is not a secure one: a failed start shows its text, the
// player plays and reconnects with one audio context and one socket
// pinging. A listener whose code must wait is told why and let in by the
// page itself. SORV_LISTEN_SECONDS sets how long each listener plays (10 s by
// default; 60 s for the full run).
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { acceptedAgreement, freePort, startHarness, waitUntil } from './harness.mjs';
import { radioListener, wrk } from './listen_support.mjs';
import { phoneNetwork } from './phone.mjs';
import { record } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const RATE = 48000;
const SECONDS = Number(process.env.SORV_LISTEN_SECONDS ?? 10);
const TONE_AMP = 0.5; // the sound server's sine source
const TONE_DB = 20 * Math.log10(TONE_AMP / Math.SQRT2);
// The listener tab's own pilot: 6 kHz is eight samples a period, so a
// moving average over eight samples removes it before the tone's pitch is
// counted.
const PILOT_HZ = 6000;
const PILOT_AMP = 0.02;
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

// A quiet pilot in every audio context of the listener tab. It leaves the
// browser through the same output as the stream, so a block where both are
// missing is the browser's output starving (a loaded host), and a block
// where the pilot plays and the stream does not is the player's fault.
// Also counts the contexts made (window.__contexts), and makes the script
// processor fail while window.__failAudio holds a reason.
function pilot([hz, amp]) {
  const Orig = window.AudioContext;
  window.__contexts = 0;
  window.AudioContext = class extends Orig {
    constructor(...args) {
      super(...args);
      window.__contexts++;
      const o = new OscillatorNode(this, { frequency: hz });
      o.connect(new GainNode(this, { gain: amp })).connect(this.destination);
      o.start();
    }

    createScriptProcessor(...args) {
      if (window.__failAudio) throw new Error(window.__failAudio);
      return super.createScriptProcessor(...args);
    }
  };
}

// Keeps every WebSocket the page opens in window.__sockets, each counting
// the pings sent on it (`pings`); window.__pinged() resolves at the next ping.
function socketLog() {
  const Orig = window.WebSocket;
  window.__sockets = [];
  let waiting = [];
  window.__pinged = () => new Promise((r) => waiting.push(r));
  window.WebSocket = class extends Orig {
    constructor(...args) {
      super(...args);
      this.pings = 0;
      window.__sockets.push(this);
    }

    send(data) {
      super.send(data);
      if (typeof data !== 'string' || !data.startsWith('p:')) return;
      this.pings++;
      for (const r of waiting) r();
      waiting = [];
    }
  };
}

// The amplitude of `hz` in the `n` samples of `s` from `b` (Goertzel; both
// tones are whole periods in a 1 ms window and in a 10 ms block).
function amplitude(s, b, hz, n = 480) {
  const c = 2 * Math.cos((2 * Math.PI * hz) / RATE);
  let s1 = 0;
  let s2 = 0;
  for (let i = b; i < b + n; i++) {
    const s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (2 / n) * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - c * s1 * s2));
}

// Whether the sound fell silent in each 1 ms window of `s` (one cycle of
// the tone): its RMS below 0.7 of the tone's. A jump of the tone's phase
// (a frame the player drops when too much piles up, as it is meant to)
// keeps every cycle above 0.88; a gap does not.
function quiet(s) {
  const out = [];
  for (let b = 0; b + 48 <= s.length; b += 48) {
    let sq = 0;
    for (let i = b; i < b + 48; i++) sq += s[i] * s[i];
    out.push(Math.sqrt(sq / 48) < 0.7 * (TONE_AMP / Math.SQRT2));
  }
  return out;
}

// Where (ms) the runs of marked 1 ms windows begin.
const runs = (marked) => marked.flatMap((m, i) => (m && !marked[i - 1] ? [i] : []));

// The holes in a recording of the tone alone (ms).
const toneHoles = (s) => runs(quiet(s));

// The stream's recording, tone and pilot: 1 ms windows where the sound fell
// silent while the pilot played on are the player's (`holes`, ms); 10 ms
// blocks where the pilot fell below half are the browser's (`starved`).
// Pitch from zero crossings with the pilot averaged away, level from the
// tone's amplitude, both over blocks the two tones fill whole (a block a
// hole cuts into crosses zero at the pilot's rate where the tone is
// missing).
function analyse(s) {
  const smooth = new Float32Array(s.length);
  for (let i = 7, acc = s.slice(0, 7).reduce((a, v) => a + v, 0); i < s.length; i++) {
    acc += s[i];
    smooth[i] = acc / 8;
    acc -= s[i - 7];
  }
  // Where the browser's output stopped, the recording is still (the pilot
  // never is for three samples running: it passes zero once in four).
  const still = (b) => {
    for (let i = b, run = 0; i < b + 48; i++) if ((run = Math.abs(s[i]) < 0.002 ? run + 1 : 0) >= 3) return true;
    return false;
  };
  const silent = quiet(s).map((q, w) => q && !still(48 * w));
  let crossings = 0;
  let sum = 0;
  let whole = 0;
  let starved = 0;
  let blocks = 0;
  for (let b = 0; b + 480 <= s.length; b += 480, blocks++) {
    const tone = amplitude(s, b, 1000) / TONE_AMP;
    const pil = amplitude(s, b, PILOT_HZ) / PILOT_AMP;
    if (pil < 0.5) starved++;
    if (pil < 0.9 || tone < 0.9) continue;
    whole++;
    sum += (tone * TONE_AMP) ** 2;
    for (let i = b + 1; i < b + 480; i++) crossings += (smooth[i - 1] < 0) !== (smooth[i] < 0);
  }
  return {
    freq: (crossings / 2) * (RATE / (479 * whole)),
    db: 20 * Math.log10(Math.sqrt(sum / whole) / Math.SQRT2),
    blocks,
    starved,
    holes: runs(silent),
  };
}

// The tone comes from the sound server's own sine source, looped inside the
// server into the sink heard through "Remap Input" (the default source):
// unlike a client feeding that sink, it never starves on a loaded host.
const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();
const sineModule = pactl('load-module', 'module-sine-source', `source_name=sov_sine_${process.pid}`, 'rate=48000',
  'frequency=1000');
const loopModule = pactl('load-module', 'module-loopback', `source=sov_sine_${process.pid}`, 'sink=sov_null_b',
  'latency_msec=20', 'source_dont_move=true', 'sink_dont_move=true');
const h = await startHarness({
  name: 'listen', viewport: { width: 1400, height: 900 }, init: acceptedAgreement, recordCalls: true, audible: true,
});
const { page, check, context } = h;
const call = (method, ...args) => page.evaluate(([m, a]) => window.sov.call(m, ...a), [method, args]);
// The mixer's xrun counters (drops, underruns) since the last call.
const xruns = async () => {
  const lv = await call('Levels');
  await call('ResetXruns');
  return [lv.drops, lv.underruns];
};

// Opens the stream list at `origin`, enters the access code and picks the
// bus; `press` clicks or taps.
async function enterCodeAndPick(listener, origin, press) {
  await listener.goto(`${origin}/`);
  await listener.getByRole('heading', { name: 'Access code' }).waitFor();
  await listener.locator('#code').fill(CODE);
  await press(listener.getByRole('button', { name: 'OK' }));
  await listener.getByRole('heading', { name: 'Choose a stream' }).waitFor();
  await linksStayHome(listener);
  await press(listener.getByRole('link', { name: /Saal <1>/ }));
  await listener.getByRole('heading', { name: 'Saal <1>' }).waitFor();
  assert.equal(await listener.title(), 'Saal <1> – Sorvane X');
  await linksStayHome(listener);
}

// Plays the bus live on the player page `listener` and checks the recording
// of its browser's sink input for the tone's pitch and level. `gapless`:
// whether the recording must have no gap; the script processor runs on the
// page's main thread, which the browser may hold up now and then, so on that
// path only pitch, level and a mostly fed output are judged.
async function playsTheTone(listener, press, gapless = true) {
  await listener.locator('#buffer').selectOption('300');
  await press(listener.getByRole('button', { name: '▶ Listen' }));
  await listener.getByText('playing', { exact: true }).waitFor({ timeout: 10000 });
  const st = await call('WebStatus');
  assert.equal(st.buses[0].live, 1);
  const sink = await waitUntil(async () => chromiumSink(), 'Chromium plays into the sound server', 10000);
  await new Promise((r) => setTimeout(r, 1500)); // past the jitter buffer's start
  await xruns();
  // What the bus itself played over the same time (the stream is heard in
  // the browser some 350 ms later): the listening path cannot carry what the
  // bus did not have. Its input, recorded alongside, tells a hole the
  // fixture's loopback module made on a busy host from one in the mixer.
  const given = record('sov_null_b.monitor', { seconds: SECONDS + 1, skip: 0 });
  const played = record('sov_f32.monitor', { seconds: SECONDS + 1, skip: 0 });
  await new Promise((r) => setTimeout(r, 500));
  const stereo = await record(`${sink}.monitor`, { seconds: SECONDS, skip: 0 });
  const mixer = await xruns();
  const left = async (rec) => (await rec).filter((_, i) => i % 2 === 0);
  const inputHoles = toneHoles(await left(given));
  const busHoles = toneHoles(await left(played));
  const rec = analyse(stereo.filter((_, i) => i % 2 === 0));
  const shown = await listener.evaluate(() => ['dNet', 'dBuf', 'dOut', 'dTot', 'dUnd', 'dKb'].map((id) => document.getElementById(id).textContent).join(' | '));
  console.log(`# player: ${shown}; level bar ${await listener.locator('#level').getAttribute('style')}; recorded ${JSON.stringify(rec)}; the bus fell silent at [${busHoles}] ms, its input at [${inputHoles}] ms`);
  assert.ok(Math.abs(rec.freq - 1000) < 5, `pitch ${rec.freq.toFixed(1)} Hz`);
  assert.ok(Math.abs(rec.db - TONE_DB) < 1.5, `level ${rec.db.toFixed(2)} dBFS, expected ${TONE_DB.toFixed(2)}`);
  assert.equal(await listener.locator('#dUnd').textContent(), '0', 'the player counted no dropout');
  // A mixer xrun may silence the bus itself, and with it the stream: it is
  // in the bus's recording then.
  if (mixer.some((n) => n > 0)) console.log(`# mixer xruns (drops, underruns) ${mixer}`);
  const { holes } = rec;
  if (!gapless) console.log(`# script processor: silent at [${holes}] ms, not judged`);
  else {
    assert.ok(holes.length <= busHoles.length,
      `the stream fell silent at [${holes}] ms while the browser and the bus played (the bus at [${busHoles}] ms)`);
  }
  // Something to judge: the browser's output ran most of the time.
  assert.ok(rec.starved < rec.blocks / 2, `the browser's output starved in ${rec.starved} of ${rec.blocks} blocks`);
  assert.match(await listener.locator('#dNet').textContent(), /^\d+ ms$/);
}

// Every link of the page stays on the listening server (no outside address).
async function linksStayHome(listener) {
  const hrefs = await listener.locator('a').evaluateAll((as) => as.map((a) => a.href));
  const foreign = hrefs.filter((u) => new URL(u).origin !== new URL(listener.url()).origin);
  assert.deepEqual(foreign, [], `links leaving the server on ${listener.url()}`);
}

let phoneNet;
let phone;

try {
  phoneNet = phoneNetwork();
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
    await listener.addInitScript(pilot, [PILOT_HZ, PILOT_AMP]);
    listener.on('pageerror', (e) => h.problems.push(`listener: ${e.message}`));
    await enterCodeAndPick(listener, `http://127.0.0.1:${port}`, (l) => l.click());
    await playsTheTone(listener, (l) => l.click());
  });

  await check('HTTP load on the listening server: listeners keep playing', async () => {
    const radio = radioListener(`http://127.0.0.1:${port}/b/1/radio.mp3?k=${encodeURIComponent(CODE)}`);
    try {
      const radioPlays = async () => radio.bytes > 0 && (await call('WebStatus')).buses[0].radio === 1;
      await waitUntil(radioPlays, 'radio plays', 10000);
      await xruns();
      const base = `http://127.0.0.1:${port}`;
      const before = radio.bytes;
      const [list, asset] = await Promise.all([
        wrk(`${base}/?k=${encodeURIComponent(CODE)}`, 4),
        wrk(`${base}/assets/opus-decoder.min.js`, 4),
      ]);
      console.log(`# wrk: ${list.requests} stream lists, ${asset.requests} decoder files`, list.errors, asset.errors);
      assert.ok(list.requests > 0 && asset.requests > 0, 'wrk was answered');
      // The test sound server runs without real-time priority, and the tab's
      // decoder shares the host with wrk: on a small host the load itself can
      // starve them. Xruns and dropouts are shown; the benchmark
      // bench/webstream/listen_browser_bench.mjs sets them beside a quiet spell.
      const und = await listener.locator('#dUnd').textContent();
      console.log(`# under load: mixer xruns (drops, underruns) ${await xruns()}, player dropouts ${und}`);
      const st = await call('WebStatus');
      assert.deepEqual([st.buses[0].live, st.buses[0].radio], [1, 1], 'both listeners stayed');
      assert.ok(radio.bytes > before, 'the radio listener kept receiving');
      assert.equal(await listener.locator('#dRc').textContent(), '0', 'the player never reconnected');
    } finally {
      radio.stop();
    }
  });

  await check('a code that must wait: the page says why and gets the listener in by itself', async () => {
    // Another host name: a tab without the code's cookie, from the same address.
    const waiting = await context.newPage();
    waiting.on('pageerror', (e) => h.problems.push(`waiting: ${e.message}`));
    await waiting.goto(`http://127.0.0.2:${port}/`);
    await waiting.locator('#code').fill(CODE);
    // Six wrong codes from this address within a second: it waits a second.
    for (let i = 0; i < 6; i++) await fetch(`http://127.0.0.1:${port}/?k=wrong${i}`);
    await waiting.getByRole('button', { name: 'OK' }).click();
    await waiting.getByText('Too many wrong codes were tried just now. Your code will be checked in 1 s …').waitFor();
    if (process.env.SORV_SCREENSHOTS) {
      await waiting.screenshot({ path: `${process.env.SORV_SCREENSHOTS}/listen-code-wait.png` });
    }
    await waiting.getByRole('heading', { name: 'Choose a stream' }).waitFor({ timeout: 5000 });
    await waiting.close();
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

  await check('Stop ends the reconnecting player: the button reads "▶ Listen" again', async () => {
    await listener.getByRole('button', { name: '■ Stop' }).click();
    await listener.getByRole('button', { name: '▶ Listen' }).waitFor();
    assert.equal(await listener.locator('#status').textContent(), '');
    assert.equal(await listener.evaluate(() => window.__contexts), 1, 'one audio context for the page');
    // The phone below must be the only Chromium on the sound server.
    await listener.close();
    await waitUntil(async () => chromiumSink() === null, 'the tab left the sound server', 5000);
  });

  if (phoneNet) {
    await check('a phone on the network enters the code, sees a failed start and hears the tone live', async () => {
      await call('SetNetEnabled', true);
      await waitUntil(async () => (await call('WebStatus')).buses?.length === 1, 'bus published again', 5000);
      const phoneContext = await phoneNet.launch({ audible: true });
      await phoneContext.addInitScript(pilot, [PILOT_HZ, PILOT_AMP]);
      await phoneContext.addInitScript(socketLog);
      phone = await phoneContext.newPage();
      phone.on('pageerror', (e) => h.problems.push(`phone: ${e.message}`));
      const origin = `http://${phoneNet.host}:${port}`;
      const tap = (l) => l.tap();
      await enterCodeAndPick(phone, origin, tap);
      assert.equal(await phone.evaluate(() => window.isSecureContext), false, 'a plain-HTTP network page');

      await phone.evaluate(() => (window.__failAudio = 'no audio output'));
      await tap(phone.getByRole('button', { name: '▶ Listen' }));
      await phone.getByText('Live could not start: no audio output', { exact: true }).waitFor({ timeout: 5000 });
      assert.match(await phone.locator('#status').getAttribute('class'), /\berr\b/);
      await phone.getByRole('button', { name: '▶ Listen' }).waitFor();
      await phone.evaluate(() => delete window.__failAudio);

      await playsTheTone(phone, tap, false);
      assert.equal(await phone.evaluate(() => window.__contexts), 1, 'one audio context for the page');
      // The script processor's 512 frames count in the output delay.
      assert.match(await phone.locator('#dOut').textContent(), /^\d+ ms$/);
    });

    await check('the phone reconnects after a dropped connection: one socket pings, one audio context', async () => {
      // Dropped right after a ping, the old socket's timer comes due while
      // the new socket is open: a timer that outlived its socket pings twice.
      await phone.evaluate(async () => {
        await window.__pinged();
        window.__sockets.at(-1).close();
      });
      await phone.getByText('connection lost – reconnecting …').waitFor({ timeout: 5000 });
      await phone.getByText('playing', { exact: true }).waitFor({ timeout: 5000 });
      await new Promise((r) => setTimeout(r, 2500));
      const [pings, sockets] = await phone.evaluate(() => [window.__sockets.at(-1).pings, window.__sockets.length]);
      // Pings come every 2 s: at most two in 2.5 s, the open's and one more.
      assert.ok(pings <= 2, `${pings} pings on the new socket in its first 2.5 s`);
      assert.equal(sockets, 2);
      assert.equal(await phone.locator('#dRc').textContent(), '1');
      assert.equal(await phone.evaluate(() => window.__contexts), 1, 'the reconnect kept the audio context');
      assert.equal((await call('WebStatus')).buses[0].live, 1, 'one live listener');
    });
  }

  await check('no page errors', async () => assert.deepEqual(h.problems, []));
} finally {
  await phoneNet?.remove();
  pactl('unload-module', loopModule);
  pactl('unload-module', sineModule);
  await h.finish();
}
