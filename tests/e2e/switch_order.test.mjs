// Switches of one strip clicked as fast as the page can send them, on a busy
// machine (every other core the test was given held by a busy loop): the
// engine always ends in the state of the last click. The page sends these
// switches without waiting, each call runs on a task of its own in the
// application, and whichever landed last used to win. (The analyser's
// switch goes the same way; a stopped analyser is not told apart from a
// running one from outside, as its smoothed answers go on changing.)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startHarness, waitUntil } from './harness.mjs';
import { playTone, settledLevel } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const BURSTS = 8;

// Marks the agreement accepted and keeps the ids of the page's calls that
// have not been answered yet.
function init() {
  localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '1', date: '2026-01-01T00:00:00.000Z' }));
  const Orig = window.WebSocket;
  window.__open = new Set();
  window.WebSocket = class extends Orig {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (ev) => window.__open.delete(JSON.parse(ev.data).id));
    }
    send(text) {
      window.__open.add(JSON.parse(text).id);
      super.send(text);
    }
  };
}

// Clicks the two buttons in turn, `n` clicks in all, each as soon as the
// page has drawn the one before (and sent its calls).
async function clickAlternately([sel, a, b, n]) {
  const root = document.querySelector(sel);
  const button = (name) => [...root.querySelectorAll('button')].find((x) => x.textContent.trim() === name);
  for (let i = 0; i < n; i++) {
    button(i % 2 === 0 ? a : b).click();
    await new Promise((r) => setTimeout(r, 0));
  }
}

// The cores this process may run on (its affinity, as taskset set it), from
// the kernel's list ("0-3,6").
function allowedCores() {
  const list = readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m)[1];
  return list.split(',').flatMap((part) => {
    const [from, to = from] = part.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, k) => from + k);
  });
}

// One busy loop on every core the test was given but the first, each pinned
// to its core and ending by itself should the test not end it: cores the run
// was not given belong to other work.
function loadOtherCores() {
  const loops = allowedCores().slice(1).map((core) =>
    spawn('taskset', ['-c', String(core), 'timeout', '150', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => loops.forEach((p) => p.kill('SIGTERM')); // timeout passes it on to its loop
}

const stopTone = playTone('sov_null_b'); // heard through "Remap Input", the default source
const h = await startHarness({ name: 'switch-order', viewport: { width: 1280, height: 800 }, init });
const { page, check } = h;
const settled = () => waitUntil(() => page.evaluate(() => window.__open.size === 0), 'every call answered');
const levels = () => page.evaluate(() => window.sov.call('Levels'));
let unload = () => {};

try {
  await page.goto(h.url);
  await page.getByTestId('bus-0').waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: '+ INPUT' }).click();
  const ch = page.locator('[data-testid^="ch-"]').first();
  await ch.waitFor();
  const chId = Number((await ch.getAttribute('data-testid')).slice(3));
  await page.getByTestId('cue').getByLabel('cue device').selectOption({ label: 'Multi Output' });
  await settled();
  unload = loadOtherCores();

  await check(`PEAK and LUFS of a channel and a bus in ${BURSTS} bursts: the engine meters loudness after LUFS only`, async () => {
    const strips = [[`[data-testid="ch-${chId}"]`, `ch:${chId}`], ['[data-testid="bus-0"]', 'bus:0']];
    const shown = () => page.evaluate(() => {
      const s = window.sov.page.get();
      return [s.channels[0].meterLufs, s.buses[0].meterLufs];
    });
    const wrong = [];
    for (let burst = 0; burst < BURSTS; burst++) {
      const clicks = 31 - burst; // ends on LUFS, then on PEAK
      await Promise.all(strips.map(([sel]) => page.evaluate(clickAlternately, [sel, 'LUFS', 'PEAK', clicks])));
      assert.deepEqual(await shown(), [clicks % 2 === 1, clicks % 2 === 1], 'the page after the clicks');
      await settled();
      const loud = Object.keys((await levels()).loud ?? {});
      for (const [, key] of strips) {
        if (loud.includes(key) !== (clicks % 2 === 1)) wrong.push(`burst ${burst} ${key}: loudness ${loud.includes(key) ? 'on' : 'off'}`);
      }
    }
    assert.deepEqual(wrong, []);
  });

  await check(`PFL in ${BURSTS} bursts: the cue plays the channel after PFL on only`, async () => {
    const wrong = [];
    let on = false;
    for (let burst = 0; burst < BURSTS; burst++) {
      const clicks = 21 - burst; // each click switches it: on, on, off, off, …
      await page.evaluate(clickAlternately, [`[data-testid="ch-${chId}"]`, 'PFL', 'PFL', clicks]);
      on = on !== (clicks % 2 === 1);
      assert.equal(await page.evaluate(() => window.sov.page.get().channels[0].pfl), on, 'the page after the clicks');
      await settled();
      const level = await settledLevel('sov_multi.monitor', { channels: 8 });
      if ((level > -60) !== on) wrong.push(`burst ${burst}: PFL ${on ? 'on' : 'off'} in the page, cue at ${level.toFixed(1)} dB`);
    }
    assert.deepEqual(wrong, []);
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  unload();
  stopTone();
}
await h.finish();
