// What the listening test and benchmark share: the mixer page's init
// script, a free port, and clients of the listening server beside the
// browser (a radio listener through curl, HTTP load through wrk).
import { spawn } from 'node:child_process';
import net from 'node:net';

// Mixer page init: the agreement accepted, and every call the page sends
// kept in window.__sent (to reuse the page's own records).
export function recordCalls() {
  localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '1', date: '2026-01-01T00:00:00.000Z' }));
  const Orig = window.WebSocket;
  window.__sent = [];
  window.WebSocket = class extends Orig {
    send(text) {
      if (typeof text === 'string' && text.startsWith('{')) window.__sent.push(JSON.parse(text));
      super.send(text);
    }
  };
}

// A loopback port the system had free a moment ago.
export const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// A curl process reading the radio stream; counts the bytes it got.
export function radioListener(url) {
  const child = spawn('curl', ['-s', url], { stdio: ['ignore', 'pipe', 'ignore'] });
  const l = { bytes: 0, stop: () => child.kill() };
  child.stdout.on('data', (c) => (l.bytes += c.length));
  return l;
}

// wrk against `url` (niced, so the load is the server's work): requests
// done and socket errors.
export function wrk(url, seconds) {
  return new Promise((resolve) => {
    const child = spawn('nice', ['-n', '10', 'wrk', '-t1', '-c16', `-d${seconds}s`, url],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.once('close', () => resolve({
      requests: Number(/(\d+) requests in/.exec(out)?.[1] ?? 0),
      errors: /Socket errors/.test(out) ? out.match(/Socket errors.*/)[0] : '',
    }));
  });
}
