// The strips in headless Chromium against the real application on the
// private sound server, worked as a user would: a tone on an input strip is
// routed to buses on null sinks, and the level each sink plays follows the
// fader, mute, a second bus's send, solo and pre-fader listening.
// Also measures how long a fader drag takes to reach the engine.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startHarness, tipOf, waitUntil } from './harness.mjs';
import { playTone, settledLevel } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const TONE_DB = 20 * Math.log10(0.1 / Math.SQRT2); // RMS of the 0.1 sine
const TOL = 0.2;
const SILENT = -80;

const near = (got, want, what) =>
  assert.ok(Math.abs(got - want) <= TOL, `${what}: ${got.toFixed(2)} dB, expected ${want.toFixed(2)} ± ${TOL}`);
const silent = (got, what) => assert.ok(got < SILENT, `${what}: ${got.toFixed(1)} dB, expected silence`);

// Seeds the agreement and times the page's calls (when each was sent and
// when its answer came) and the pointer moves of a drag.
function init() {
  localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '1', date: '2026-01-01T00:00:00.000Z' }));
  const Orig = window.WebSocket;
  window.__calls = [];
  window.__moves = [];
  window.WebSocket = class extends Orig {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (ev) => {
        const m = JSON.parse(ev.data);
        const c = window.__calls.find((x) => x.id === m.id);
        if (c) c.answered = performance.now();
      });
    }
    send(text) {
      const m = JSON.parse(text);
      window.__calls.push({ id: m.id, method: m.method, args: m.args, sent: performance.now() });
      super.send(text);
    }
  };
  document.addEventListener('pointermove', (e) => e.buttons && window.__moves.push(performance.now()), true);
}

const stopTone = playTone('sov_null_b'); // heard through "Remap Input", the default source
const h = await startHarness({ name: 'strips', viewport: { width: 1400, height: 900 }, init });
const { page, check } = h;

try {
  await page.goto(h.url);

  const bus0 = page.getByTestId('bus-0');
  const ops = await page.evaluate(() => window.sov.call('Operations'));
  const has = (...names) => names.every((n) => ops.includes(n));
  let ch;
  const sck = has('ListSCKApps', 'SCKRequestAccess') && (await page.evaluate(() => window.sov.call('SCKSupported')));
  // Whether the application lists a pacat (a program of the tests) as playing.
  const listed = async () => ((await page.evaluate(() => window.sov.call('ListSCKApps'))) ?? []).some((a) => a.name === 'pacat');

  await check('an input strip on the tone, routed to bus 0 on a sink, plays the tone at unity', async () => {
    await bus0.waitFor({ timeout: 15000 });
    await bus0.getByLabel('output').selectOption({ label: 'Float Output' });
    await page.getByRole('button', { name: '+ INPUT' }).click();
    ch = page.locator('[data-testid^="ch-"]').first();
    await ch.waitFor();
    assert.equal(await ch.getByLabel('source').locator('option:checked').textContent(), 'Remap Input');
    await ch.locator('.strip-name').dblclick();
    await ch.locator('input.strip-name').fill('  Vox ');
    await page.keyboard.press('Enter');
    await ch.locator('.strip-name', { hasText: 'Vox' }).waitFor();
    near(await settledLevel('sov_f32.monitor'), TONE_DB, 'bus 0');
  });

  await check('the fader and mute change what the sink plays', async () => {
    const fader = ch.getByRole('slider');
    await fader.focus();
    await page.keyboard.press('PageDown'); // -6 dB
    await page.keyboard.press('ArrowDown'); // -6.5 dB
    assert.equal(await fader.getAttribute('aria-valuenow'), '-6.5');
    near(await settledLevel('sov_f32.monitor'), TONE_DB - 6.5, 'fader -6.5');
    await ch.getByRole('button', { name: 'MUTE' }).click();
    silent(await settledLevel('sov_f32.monitor'), 'muted');
    await ch.getByRole('button', { name: 'MUTE' }).click();
    await fader.dblclick();
    near(await settledLevel('sov_f32.monitor'), TONE_DB, 'fader back at 0 dB');
  });

  await check('a second bus gets the channel at its send level', async () => {
    await page.getByRole('button', { name: '+ OUTPUT' }).click();
    const bus1 = page.getByTestId('bus-1');
    await bus1.getByLabel('output').selectOption({ label: 'Null Output A' });
    const route2 = ch.locator('.route-btn', { hasText: '2' });
    await route2.click();
    await route2.click({ modifiers: ['Alt'] });
    await ch.getByRole('dialog').getByRole('slider').fill('-10');
    await ch.getByRole('dialog').getByRole('button', { name: '✕' }).click();
    assert.match(await tipOf(route2), /^-10 dB · /);
    near(await settledLevel('sov_null_a.monitor'), TONE_DB - 10, 'bus 1 send');
    near(await settledLevel('sov_f32.monitor'), TONE_DB, 'bus 0 unchanged');
  });

  await check('solo on another strip silences this one; solo off brings it back', async () => {
    await page.getByRole('button', { name: '+ INPUT' }).click();
    const other = page.locator('[data-testid^="ch-"]').nth(1);
    await other.getByLabel('source').selectOption('none');
    await other.getByRole('button', { name: 'SOLO' }).click();
    silent(await settledLevel('sov_f32.monitor'), 'other strip soloed');
    await other.getByRole('button', { name: 'SOLO' }).click();
    near(await settledLevel('sov_f32.monitor'), TONE_DB, 'solo off');
    await other.getByRole('button', { name: '✕' }).click();
  });

  await check('choosing the loopback of a bus device asks first, in the page\'s own dialog; "no" keeps the source', async () => {
    const inputs = await page.evaluate(() => window.sov.call('ListInputDevices'));
    const loop = inputs.find((d) => d.isLoopback && d.name.includes('Float Output'));
    const source = ch.getByLabel('source');
    const question = page.getByRole('alertdialog');
    const chosen = () => page.waitForFunction((id) => document.querySelector('[data-testid^="ch-"] select.source').value === id,
      loop.id);
    // Declined with its button, with Escape, accepted with Enter.
    for (const [answer, keeps] of [[() => question.getByRole('button', { name: 'Cancel' }).click(), true],
      [() => page.keyboard.press('Escape'), true], [() => page.keyboard.press('Enter'), false]]) {
      await source.selectOption(loop.id);
      await question.getByText('This source records what one of your outputs plays', { exact: false }).waitFor();
      assert.deepEqual(await question.getByRole('button').allTextContents(), ['Cancel', 'OK']);
      await answer();
      await question.waitFor({ state: 'detached' });
      if (keeps) {
        await page.waitForTimeout(300);
        assert.equal(await source.locator('option:checked').textContent(), 'Remap Input');
      } else {
        await chosen();
      }
    }
    await source.selectOption({ label: 'Remap Input' });
    near(await settledLevel('sov_f32.monitor'), TONE_DB, 'back on the tone');
  });

  await check('PFL plays the strip before its fader on the cue device', async () => {
    if (!has('SetCue', 'SetChannelPFL')) {
      assert.ok(await ch.getByRole('button', { name: 'PFL' }).isDisabled(), 'PFL offered without a cue back end');
      console.log('# cue back end missing: PFL stays disabled');
      return;
    }
    const cue = page.getByTestId('cue');
    await cue.getByLabel('cue device').selectOption({ label: 'Multi Output' });
    await ch.getByRole('slider').focus();
    await page.keyboard.press('PageDown');
    await ch.getByRole('button', { name: 'PFL' }).click();
    near(await settledLevel('sov_multi.monitor', { channels: 8 }), TONE_DB, 'cue (pre-fader)');
    await ch.getByRole('button', { name: 'PFL' }).click();
    silent(await settledLevel('sov_multi.monitor', { channels: 8 }), 'cue after PFL off');
    await ch.getByRole('slider').dblclick();
  });

  await check('a fader drag reaches the engine quickly (figure)', async () => {
    await page.evaluate(() => {
      window.__calls.length = 0;
      window.__moves.length = 0;
    });
    const box = await ch.locator('.fader-cap').boundingBox();
    const x = box.x + box.width / 2;
    let y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 0; i < 80; i++) {
      y += i < 40 ? 1 : -1;
      await page.mouse.move(x, y);
      await page.waitForTimeout(8);
    }
    await page.mouse.up();
    await page.waitForTimeout(300);
    const { calls, moves } = await page.evaluate(() => ({ calls: window.__calls, moves: window.__moves }));
    const updates = calls.filter((c) => c.method === 'UpdateChannel' && c.answered);
    // Each record answers for every move since the previous record was sent.
    const lat = [];
    let prevSent = -Infinity;
    for (const u of updates) {
      const first = moves.find((m) => m > prevSent && m <= u.sent);
      if (first !== undefined) lat.push(u.answered - first);
      prevSent = u.sent;
    }
    lat.sort((a, b) => a - b);
    const trip = updates.map((u) => u.answered - u.sent).sort((a, b) => a - b);
    assert.ok(lat.length > 10, `only ${lat.length} fader updates`);
    const p95 = lat[Math.min(lat.length - 1, Math.floor(lat.length * 0.95))];
    console.log(`# fader drag -> engine answered: p50 ${lat[Math.floor(lat.length / 2)].toFixed(1)} ms, p95 ${p95.toFixed(1)} ms over ${lat.length} updates (${moves.length} moves); `
      + `UpdateChannel round trip p50 ${trip[Math.floor(trip.length / 2)].toFixed(1)} ms, p95 ${trip[Math.floor(trip.length * 0.95)].toFixed(1)} ms`);
    // The last position of the drag is what the engine plays.
    const shown = Number(await ch.getByRole('slider').getAttribute('aria-valuenow'));
    near(await settledLevel('sov_f32.monitor'), TONE_DB + shown, `fader left at ${shown} dB`);
  });

  await check('full strips in both themes (screenshots)', async () => {
    const dir = process.env.SORV_SCREENSHOTS;
    if (!dir) return;
    fs.mkdirSync(dir, { recursive: true });
    await ch.locator('.knob-cell button').first().click();
    await ch.getByRole('button', { name: 'LC' }).click();
    await page.getByTestId('bus-1').getByLabel('X-OVER').selectOption('bp');
    for (const theme of ['dark', 'light']) {
      await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(dir, `strips-chromium-${theme}.png`) });
    }
  });

  await check('a program started after the page loaded can be picked as a source and is heard', async () => {
    if (!sck) {
      console.log('# application capture not offered here');
      return;
    }
    await ch.getByRole('button', { name: 'MUTE' }).click();
    await page.getByRole('button', { name: '+ INPUT' }).click();
    const strip = page.locator('[data-testid^="ch-"]').nth(1);
    const source = strip.getByLabel('source');
    await source.selectOption('none');
    const program = source.locator('option', { hasText: '🎵 pacat' });
    assert.equal(await program.count(), 0, 'listed before it played');
    // On the default output, where the list looks; a process of its own.
    const stopApp = playTone('sov_null_a', { freq: 440 });
    try {
      await waitUntil(listed, 'the program listed by the application');
      // Pointing at the select lists the programs again, before it opens.
      await source.hover();
      await program.waitFor({ state: 'attached', timeout: 5000 });
      await source.click();
      await page.keyboard.press('Escape');
      await source.selectOption({ label: '🎵 pacat' });
      const level = await settledLevel('sov_f32.monitor');
      assert.ok(Math.abs(level - TONE_DB) <= 1, `the program on the strip: ${level.toFixed(2)} dB, expected ${TONE_DB.toFixed(2)} ± 1`);
    } finally {
      stopApp();
    }
    await strip.getByRole('button', { name: '✕' }).click();
    await ch.getByRole('button', { name: 'MUTE' }).click();
  });

  await check('a program listed while the source menu is open changes neither the menu nor the strip\'s source', async () => {
    if (!sck) return;
    const source = ch.getByLabel('source');
    const entries = () => source.locator('option').allTextContents();
    const real = await source.locator('option:checked').textContent();
    // The pointer rests on the select and the list is fresh before the
    // program starts: only the refresh of opening can list it.
    await source.hover();
    await waitUntil(() => page.evaluate(() => window.__calls.filter((c) => c.method === 'ListSCKApps').every((c) => c.answered)),
      'the list asked for on pointing');
    const before = await entries();
    const sent = await page.evaluate(() => window.__calls.length);
    const stopApp = playTone('sov_null_a', { freq: 550 });
    try {
      await waitUntil(listed, 'the program listed by the application');
      await source.click();
      await waitUntil(() => page.evaluate((n) => window.__calls.slice(n).some((c) => c.method === 'ListSCKApps' && c.answered), sent),
        'the list asked for again on opening');
      assert.deepEqual(await entries(), before, 'the entries of the open menu');
      await page.keyboard.press('Escape');
      assert.equal(await source.locator('option:checked').textContent(), real);
      // Closed, it lists the program and still names the strip's source.
      await page.locator('.toolbar .logo').click();
      await source.locator('option', { hasText: '🎵 pacat' }).waitFor({ state: 'attached', timeout: 5000 });
      assert.equal(await source.locator('option:checked').textContent(), real);
      const updates = await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.method === 'UpdateChannel').length, sent);
      assert.equal(updates, 0, 'updates sent for the strip');
    } finally {
      stopApp();
    }
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTone();
}
await h.finish();
