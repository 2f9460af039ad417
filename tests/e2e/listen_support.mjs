// What the listening test and benchmark share: clients of the listening
// server beside the browser (a radio listener through curl, HTTP load
// through wrk).
import { spawn } from 'node:child_process';

// A curl process reading the radio stream; counts the bytes it got.
export function radioListener(url) {
  const child = spawn('curl', ['-s', url], { stdio: ['ignore', 'pipe', 'ignore'] });
  const l = { bytes: 0, stop: () => child.kill() };
  child.stdout.on('data', (c) => (l.bytes += c.length));
  return l;
}

// wrk against `url` (niced, so the load is the server's work): requests
// done and socket errors. Two runs at once and the listeners stay within
// the server's 24 connections an address.
export function wrk(url, seconds) {
  return new Promise((resolve) => {
    const child = spawn('nice', ['-n', '10', 'wrk', '-t1', '-c10', `-d${seconds}s`, url],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.once('close', () => resolve({
      requests: Number(/(\d+) requests in/.exec(out)?.[1] ?? 0),
      errors: /Socket errors/.test(out) ? out.match(/Socket errors.*/)[0] : '',
    }));
  });
}
