// The player of one bus: live playback (Opus frames over a WebSocket,
// decoded here, played through a small jitter buffer) and the radio stream
// in the browser's own audio player.
import './listen.css';
import { liveOutput } from './live_output.js';
import { texts } from './texts.js';

const RATE = 48000;
const $ = (id) => document.getElementById(id);
const de = navigator.language.toLowerCase().startsWith('de');
const T = texts(de);
document.documentElement.lang = de ? 'de' : 'en';
for (const el of document.querySelectorAll('[data-t]')) el.textContent = T[el.dataset.t];

const bus = document.body.dataset.bus;
const wsScheme = location.protocol === 'https:' ? 'wss' : 'ws';
const liveURL = `${wsScheme}://${location.host}/b/${bus}/live`;
const radioPath = `/b/${bus}/radio.mp3`;

// `ctx` and `out` are made on the first start and kept for the page's life:
// browsers allow only a few audio contexts per page, and a stop only
// suspends it.
const st = {
  running: false, ws: null, ctx: null, out: null, decoder: null,
  offset: null, bestRtt: Infinity, netAge: 0, bytes: 0, lastRate: 0,
  reconnects: 0, lock: null, timer: 0,
};

function status(text, err = false) {
  $('status').textContent = text;
  $('status').classList.toggle('err', err);
}

async function keepAwake() {
  try {
    if (navigator.wakeLock && !st.lock) {
      st.lock = await navigator.wakeLock.request('screen');
      return;
    }
  } catch { /* not a secure page: the clip below */ }
  $('awake').play().catch(() => {});
}

function releaseAwake() {
  st.lock?.release().catch(() => {});
  st.lock = null;
  $('awake').pause();
}

function onText(text) {
  const m = /^q:(.*):([^:]*)$/.exec(text);
  if (!m) return;
  const sent = Number(m[1]);
  const server = Number(m[2]);
  const rtt = performance.now() - sent;
  if (rtt < st.bestRtt) {
    st.bestRtt = rtt;
    st.offset = server - (sent + rtt / 2);
  }
}

function onFrame(buf) {
  st.bytes += buf.byteLength;
  const view = new DataView(buf);
  const stamp = view.getFloat64(5, true);
  if (st.offset !== null) st.netAge = 0.9 * st.netAge + 0.1 * (performance.now() + st.offset - stamp);
  const out = st.decoder.decodeFrame(new Uint8Array(buf, 13));
  if (!out.samplesDecoded) return;
  const l = out.channelData[0];
  const r = out.channelData[1] ?? l;
  const pcm = new Float32Array(out.samplesDecoded * 2);
  for (let i = 0; i < out.samplesDecoded; i++) {
    pcm[2 * i] = l[i];
    pcm[2 * i + 1] = r[i];
  }
  st.out.push(pcm);
}

// One socket at a time; its ping timer lives and ends with it.
function connect() {
  st.offset = null;
  st.bestRtt = Infinity;
  st.out.reset();
  status(T.connecting);
  const ws = new WebSocket(liveURL);
  ws.binaryType = 'arraybuffer';
  st.ws = ws;
  let pinger = 0;
  const ping = () => {
    if (ws.readyState !== WebSocket.OPEN) return;
    ws.send(`p:${performance.now()}`);
    pinger = setTimeout(ping, 2000);
  };
  ws.onopen = () => {
    status(T.live);
    ping();
  };
  ws.onmessage = (e) => (typeof e.data === 'string' ? onText(e.data) : onFrame(e.data));
  ws.onclose = () => {
    clearTimeout(pinger);
    if (ws !== st.ws || !st.running) return;
    status(T.lost, true);
    st.reconnects++;
    setTimeout(() => {
      // Not when a stop and a new start made a newer socket meanwhile.
      if (!st.running || ws !== st.ws) return;
      if (st.ctx.state !== 'running') st.ctx.resume();
      connect();
    }, 1000);
  };
}

const ms = (v) => `${Math.round(v)} ms`;

function showStats() {
  const { buffered, peak, dropouts } = st.out.stats();
  const out = ((st.ctx.baseLatency || 0) + (st.ctx.outputLatency || 0)) * 1000 + (st.out.frames / RATE) * 1000;
  const known = st.offset !== null;
  const net = Math.max(0, st.netAge);
  $('dNet').textContent = known ? ms(net) : '…';
  $('dBuf').textContent = ms(buffered);
  $('dOut').textContent = ms(out);
  $('dTot').textContent = known ? ms(net + buffered + out) : '…';
  $('dUnd').textContent = String(dropouts);
  $('dRc').textContent = String(st.reconnects);
  const now = performance.now();
  if (st.lastRate) $('dKb').textContent = `${Math.round((st.bytes * 8) / (now - st.lastRate))} kbit/s`;
  st.lastRate = now;
  st.bytes = 0;
  $('level').style.width = `${Math.min(100, peak * 140)}%`;
  if (st.ctx.state !== 'running') $('resume').hidden = false;
}

// The page's audio context and output, made once.
async function audio() {
  if (!st.ctx) st.ctx = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
  st.out ??= await liveOutput(st.ctx);
  // Not awaited: a context the browser holds back shows the resume button.
  st.ctx.resume().catch(() => {});
}

async function start() {
  const lib = window['opus-decoder'];
  if (!lib) {
    status(T.nocodec, true);
    return;
  }
  $('radio').pause();
  // A second press while starting would start twice.
  $('play').disabled = true;
  let decoder = null;
  try {
    await audio();
    decoder = new lib.OpusDecoder({ channels: 2, preSkip: 0 });
    await decoder.ready;
  } catch (e) {
    decoder?.free();
    st.ctx?.suspend().catch(() => {});
    status(`${T.failed} ${e?.message ?? e}`, true);
    return;
  } finally {
    $('play').disabled = false;
  }
  st.decoder = decoder;
  st.out.setTarget(Number($('buffer').value));
  st.out.reset(true);
  st.reconnects = 0;
  st.running = true;
  keepAwake();
  connect();
  st.timer = setInterval(showStats, 250);
  $('play').textContent = T.stop;
}

function stop() {
  st.running = false;
  clearInterval(st.timer);
  st.ws?.close();
  st.out.reset();
  st.ctx.suspend().catch(() => {});
  st.decoder.free();
  st.decoder = null;
  releaseAwake();
  $('resume').hidden = true;
  status('');
  $('play').textContent = T.play;
}

const closed = () => !st.ws || st.ws.readyState >= WebSocket.CLOSING;

$('play').addEventListener('click', () => (st.running ? stop() : start()));
$('buffer').addEventListener('change', () => st.out?.setTarget(Number($('buffer').value)));
$('resume').addEventListener('click', () => {
  $('resume').hidden = true;
  st.ctx?.resume();
  keepAwake();
  if (st.running && closed()) connect();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible' || !st.running) return;
  if (st.ctx.state !== 'running') st.ctx.resume();
  if (closed()) connect();
  keepAwake();
  setTimeout(() => {
    if (st.running && st.ctx.state !== 'running') $('resume').hidden = false;
  }, 500);
});

// Radio: a fresh request after a pause joins the stream where it is now.
const radio = $('radio');
const link = $('radioLink');
link.href = link.textContent = location.origin + radioPath;
radio.src = radioPath;
let paused = false;
radio.addEventListener('play', () => {
  if (st.running) stop();
  if (paused) {
    paused = false;
    radio.src = `${radioPath}?t=${Date.now()}`;
    radio.play().catch(() => {});
  }
  if ('mediaSession' in navigator) {
    navigator.mediaSession.metadata = new MediaMetadata({ title: $('name').textContent, artist: 'Sorvane X', album: 'Live' });
  }
});
radio.addEventListener('pause', () => {
  paused = true;
});
