// Presets in the real page against the real application: a start-up preset
// of 32 channels and 16 buses is applied (timed) and leaves the engine with
// exactly the page's strips, also when LOAD is pressed twice; a saved
// preset, after NEW and LOAD, plays the tone at the same level as before.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHarness, waitUntil } from './harness.mjs';
import { playTone, settledLevel } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const CHANNELS = 32;
const BUSES = 16;

// The last preset as the application would answer it at start: bus 0 on the
// float sink, the others without a device; every channel on the default
// source, the first one routed to bus 0 at -6 dB, the others to bus 1.
const big = {
  version: 1,
  channels: Array.from({ length: CHANNELS }, (_, i) => ({
    id: 100 + i, name: `Mic ${i + 1}`, deviceId: '', faderDB: i === 0 ? -6 : 0, faderEnabled: true,
    busAssignments: [i === 0 ? 0 : 1],
  })),
  // Bus 0's device id is from another computer: found again by its name.
  buses: Array.from({ length: BUSES }, (_, i) =>
    i === 0 ? { index: 0, name: 'Bus 1', deviceId: 'ab'.repeat(256), deviceName: 'Float Output' } : { index: i, name: `Bus ${i + 1}`, deviceId: 'none' }),
  hotkeys: [{ target: 'ch:100', action: 'mute', keys: 'Ctrl+Alt+KeyM' }],
};

// Answers AutoLoadPreset in the page with `big` (whether or not the
// application reads presets yet), marks the agreement accepted and times
// the start-up apply from the answer to the last channel.
const init = `
localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '1', date: '2026-01-01T00:00:00.000Z' }));
window.__preset = ${JSON.stringify(big)};
const Orig = window.WebSocket;
window.__trips = {};
window.WebSocket = class extends Orig {
  constructor(...a) {
    super(...a);
    this.addEventListener('message', (ev) => {
      const m = JSON.parse(ev.data);
      const c = window.__sent?.get(m.id);
      if (!c) return;
      const t = (window.__trips[c.method] ??= { n: 0, ms: 0 });
      t.n++;
      t.ms += performance.now() - c.at;
    });
  }
  send(text) {
    const m = JSON.parse(text);
    (window.__sent ??= new Map()).set(m.id, { method: m.method, at: performance.now() });
    if (m.method === 'AutoLoadPreset') {
      window.__applyStart = performance.now();
      setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ id: m.id, result: window.__preset }) })));
      return;
    }
    super.send(text);
  }
};`;

const stopTone = playTone('sov_null_b');
const h = await startHarness({ name: 'strips-preset', viewport: { width: 1400, height: 900 }, init });
const { page, check } = h;
const TONE_DB = 20 * Math.log10(0.1 / Math.SQRT2);
const near = (got, want, what) =>
  assert.ok(Math.abs(got - want) <= 0.2, `${what}: ${got.toFixed(2)} dB, expected ${want.toFixed(2)} ± 0.2`);
const strips = () => page.locator('[data-testid^="ch-"]');
// Calls made since the last reset: count and mean round trip per operation.
async function tripText() {
  const trips = await page.evaluate(() => window.__trips);
  return Object.entries(trips).map(([op, t]) => `${op} ${t.n}× ${(t.ms / t.n).toFixed(1)} ms`).join(', ');
}
const engineChannels = async () => Object.keys((await page.evaluate(() => window.sov.call('Levels'))).channels ?? {}).map(Number).sort((a, b) => a - b);
const pageChannels = async () =>
  (await page.locator('[data-testid^="ch-"]').evaluateAll((els) => els.map((e) => Number(e.dataset.testid.slice(3))))).sort((a, b) => a - b);

try {
  await page.goto(h.url);

  await check(`the start-up preset of ${CHANNELS} channels and ${BUSES} buses is applied (figure)`, async () => {
    await page.getByTestId(`bus-${BUSES - 1}`).waitFor({ timeout: 30000 });
    await waitUntil(async () => (await page.locator('[data-testid^="ch-"]').count()) === CHANNELS, 'all channels shown', 30000);
    const ms = await page.evaluate(() => performance.now() - window.__applyStart);
    console.log(`# start-up apply of ${CHANNELS} channels and ${BUSES} buses: ${ms.toFixed(0)} ms to the last strip shown `
      + `(${await tripText()})`);
    assert.deepEqual(await engineChannels(), await pageChannels());
  });

  await check('the preset plays: channel 1 at its saved fader on bus 0, found again by its device name', async () => {
    near(await settledLevel('sov_f32.monitor'), TONE_DB - 6, 'bus 0');
  });

  const ops = await page.evaluate(() => window.sov.call('Operations'));
  if (['SavePreset', 'LoadPreset', 'ClearMixer', 'QueueFileAnswer'].every((op) => ops.includes(op))) {
    const saved = path.join(h.tmp, 'show.json');
    const small = path.join(h.tmp, 'small.json');
    const queue = (file) => page.evaluate((f) => window.sov.call('QueueFileAnswer', f), file);
    fs.writeFileSync(small, JSON.stringify({ version: 1, channels: [{ id: 1, name: 'Solo', deviceId: 'none', busAssignments: [0] }],
      buses: [{ index: 0, name: 'Bus 1', deviceId: 'none' }] }));

    await check('SAVE AS…, NEW and LOAD bring the same mix back', async () => {
      await queue(saved);
      await page.getByRole('button', { name: 'SAVE AS…' }).click();
      await waitUntil(() => fs.existsSync(saved), 'the preset file');
      await page.getByRole('button', { name: 'NEW' }).click();
      await waitUntil(async () => (await strips().count()) === 0, 'NEW empties the inputs');
      assert.deepEqual(await engineChannels(), []);
      assert.ok((await settledLevel('sov_f32.monitor')) < -80, 'silence after NEW');
      await queue(saved);
      await page.evaluate(() => {
        window.__trips = {};
      });
      // Everything the status bar and the toolbar show while the preset loads.
      await page.evaluate(() => {
        const seen = (window.__shown = []);
        const note = () => {
          const now = `${document.querySelector('[data-testid=state]')?.textContent}`
            + ` · ${document.querySelector('[data-testid=counts]')?.textContent}`;
          if (seen.at(-1) !== now) seen.push(now);
        };
        window.__watch = new MutationObserver(note);
        window.__watch.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const t0 = Date.now();
      await page.getByRole('button', { name: 'LOAD' }).click();
      await waitUntil(async () => (await strips().count()) === CHANNELS, 'the loaded channels', 30000);
      await page.getByTestId(`bus-${BUSES - 1}`).waitFor();
      const ms = Date.now() - t0;
      // The loading state, then the whole mixer: never the emptied one.
      const shown = await page.evaluate(() => {
        window.__watch.disconnect();
        return window.__shown;
      });
      const from = shown.indexOf('LOADING · ');
      assert.ok(from >= 0 && shown.slice(from).every((s) => s === 'LOADING · ' || s === `ACTIVE · ${CHANNELS} inputs · ${BUSES} buses`),
        shown.join(' | '));
      console.log(`# LOAD of ${CHANNELS} channels and ${BUSES} buses: ${ms} ms from the click to the last strip (${await tripText()})`);
      assert.deepEqual(await engineChannels(), await pageChannels());
      near(await settledLevel('sov_f32.monitor'), TONE_DB - 6, 'bus 0 after LOAD');
      assert.deepEqual(JSON.parse(fs.readFileSync(saved, 'utf8')).hotkeys.map((b) => b.keys), ['Ctrl+Alt+KeyM']);
    });

    await check('LOAD pressed twice: the engine keeps exactly the strips the page shows', async () => {
      await queue(small);
      await queue(saved);
      // The mixer shown before already has as many strips as the second
      // preset: only strips the engine numbered after them are its own.
      const before = Math.max(...(await pageChannels()));
      const load = page.getByRole('button', { name: 'LOAD' });
      await load.click();
      await load.click();
      await waitUntil(async () => {
        const ids = await pageChannels();
        return ids.length === CHANNELS && ids.every((id) => id > before);
      }, 'the second preset', 30000);
      await page.waitForTimeout(500);
      assert.deepEqual(await engineChannels(), await pageChannels());
    });

    await check('LOAD of a preset that does not read says which file and what is wrong, and keeps the mixer', async () => {
      const cases = [
        ['types.json', '{"channels": [{"name": "A", "faderDB": "loud"}]}', 'invalid preset: types.json: channels[0].faderDB is text, not a number'],
        ['huge.json', '{"lufsTarget": 1e309}', "invalid preset: huge.json has the number '1e309', which is too large"],
        ['cut.json', '{"version": 1,\n"buses": [', 'invalid preset: cut.json is not JSON (line 2)'],
      ];
      for (const [name, text, shown] of cases) {
        const file = path.join(h.tmp, name);
        fs.writeFileSync(file, text);
        await queue(file);
        await page.getByRole('button', { name: 'LOAD' }).click();
        await waitUntil(async () => (await page.getByTestId('status').textContent()) === shown, `the refusal of ${name}`);
      }
      assert.equal(await strips().count(), CHANNELS);
    });
  } else {
    console.log('# preset files back end missing: save and load not tried');
  }

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTone();
}
await h.finish();
