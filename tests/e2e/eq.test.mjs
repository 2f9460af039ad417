// The equaliser editors in headless Chromium against the real application on
// the private sound server: tones on an input strip routed to a bus on a
// null sink; what the sink plays is compared, tone by tone, with the
// parametric editor's response line and the graphic editor's band values.
// Also file import and export, impulse-response export, the feedback panel
// and the analyser; prints the analyser's and the response line's costs.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { acceptedAgreement, byTip, startHarness, waitUntil } from './harness.mjs';
import { themeShots } from './eq_shots.mjs';
import { playTones, toneLevels } from './eq_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const TONES = [125, 300, 1000, 3150, 8000];
const TOL = 0.3;
const MONITOR = 'sov_f32.monitor';

// Graph geometry of the parametric editor (its response line in graph units).
const xToHz = (x) => 20 * Math.exp((x / 720) * Math.log(1000));
const yToDB = (y) => 15 - (y / 260) * 42;

// The response line's dB at f, read off the drawn path (linear over log f
// between its points).
function lineAt(d, f) {
  const pts = [...d.matchAll(/[ML]([-\d.]+) ([-\d.]+)/g)].map((m) => [xToHz(Number(m[1])), yToDB(Number(m[2]))]);
  const i = pts.findIndex(([hz]) => hz >= f);
  assert.ok(i > 0, `no line at ${f} Hz`);
  const [[f0, d0], [f1, d1]] = [pts[i - 1], pts[i]];
  return d0 + ((Math.log(f) - Math.log(f0)) / (Math.log(f1) - Math.log(f0))) * (d1 - d0);
}

const stopTones = playTones('sov_null_b', TONES, 0.02); // heard through "Remap Input", the default source
const h = await startHarness({ name: 'eq', viewport: { width: 1400, height: 900 }, init: acceptedAgreement });
const { page, check, inPage } = h;
const shot = (name) => themeShots(page, name);
const queueFile = (file) => inPage(([f]) => window.sov.call('QueueFileAnswer', f), file);
const bus0 = page.getByTestId('bus-0');
const dialog = page.getByRole('dialog');

try {
  await page.goto(h.url);
  let ch;
  let reference; // levels of the tones with every equaliser off

  await check('an input on the tones reaches bus 0 on a sink', async () => {
    await bus0.waitFor({ timeout: 15000 });
    await bus0.getByLabel('output').selectOption({ label: 'Float Output' });
    await page.getByRole('button', { name: '+ INPUT' }).click();
    ch = page.locator('[data-testid^="ch-"]').first();
    await ch.waitFor();
    reference = await toneLevels(MONITOR, TONES);
    for (const [i, db] of reference.entries()) assert.ok(db > -50, `${TONES[i]} Hz at ${db.toFixed(1)} dB`);
  });

  await check('parametric filters set in the editor: the sink plays the drawn response', async () => {
    await bus0.locator('.peq-row').getByRole('button', { name: 'EDIT' }).click();
    await dialog.getByText('No filters yet').waitFor();
    await dialog.getByRole('button', { name: '+ Filter' }).click();
    await dialog.getByRole('button', { name: '+ Filter' }).click();
    const field = async (label, value) => {
      await dialog.getByLabel(label).fill(String(value));
      await dialog.getByLabel(label).press('Enter');
    };
    await field('filter 1 dB', 6);
    await field('filter 1 Q', 2);
    await dialog.getByLabel('filter 2 type').selectOption('LS');
    await field('filter 2 Hz', 200);
    await field('filter 2 dB', -4.5);
    // Filter 1 is dragged from 1 kHz to about 2.6 kHz and +6 … +7 dB.
    const point = dialog.locator('.peq-point').first().locator('circle');
    const box = await point.boundingBox();
    const svgBox = await dialog.locator('svg.peq-graph').boundingBox();
    const scale = svgBox.width / (720 + 42);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 100 * scale, box.y + box.height / 2 - 4 * scale, { steps: 5 });
    await page.mouse.up();
    const freq = Number(await dialog.getByLabel('filter 1 Hz').inputValue());
    assert.ok(freq > 2000 && freq < 3500, `dragged to ${freq} Hz`);
    await dialog.getByRole('button', { name: 'OFF' }).click(); // the bus's parametric EQ on
    const curve = dialog.locator('path.peq-curve');
    await waitUntil(async () => {
      const d = await curve.getAttribute('d');
      return d && Math.abs(lineAt(d, freq) - Number(await dialog.getByLabel('filter 1 dB').inputValue())) < 0.5;
    }, 'the line through the dragged peak');
    const d = await curve.getAttribute('d');
    const got = await toneLevels(MONITOR, TONES);
    for (const [i, f] of TONES.entries()) {
      const want = lineAt(d, f);
      const heard = got[i] - reference[i];
      assert.ok(Math.abs(heard - want) <= TOL, `${f} Hz: sink ${heard.toFixed(2)} dB, line ${want.toFixed(2)} dB`);
    }
    await shot('peq-editor');
  });

  await check('the response line follows a dragged point (printed)', async () => {
    // Times of pointer moves and of the line's redraws, in the page.
    await inPage(() => {
      window.__drag = { moves: [], draws: [] };
      document.addEventListener('pointermove', () => window.__drag.moves.push(performance.now()), true);
      new MutationObserver(() => window.__drag.draws.push(performance.now()))
        .observe(document.querySelector('path.peq-curve'), { attributes: true });
    });
    const box = await dialog.locator('.peq-point').nth(1).locator('circle').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 60; i++) {
      await page.mouse.move(box.x + box.width / 2 + i * 4, box.y + box.height / 2 + Math.sin(i / 6) * 40);
      await page.waitForTimeout(16);
    }
    await page.mouse.up();
    await page.waitForTimeout(200);
    const { moves, draws } = await inPage(() => window.__drag);
    // Each redraw against the move it follows.
    const lags = draws.map((d) => d - moves.filter((m) => m <= d).at(-1)).filter(Number.isFinite).sort((a, b) => a - b);
    assert.ok(draws.length >= 20, `${draws.length} redraws for 60 moves`);
    console.log(`# response line while dragging: ${draws.length} redraws for ${moves.length} moves; move to redraw`
      + ` p50 ${lags[Math.floor(lags.length / 2)].toFixed(1)} ms, p95 ${lags[Math.floor(lags.length * 0.95)].toFixed(1)} ms`);
  });

  await check('the parametric editor: import draws the file, the strip counts, off restores', async () => {
    const file = path.join(h.tmp, 'room.txt');
    fs.writeFileSync(file, 'Preamp: -2.5 dB\nFilter 1: ON PK Fc 300 Hz Gain -8.0 dB Q 1.50\nFilter 2: ON HP Fc 40 Hz\n'
      + 'Filter 3: ON XX Fc 1 Hz\n');
    const before = await dialog.locator('path.peq-curve').getAttribute('d');
    await queueFile(file);
    await dialog.getByRole('button', { name: 'Import' }).click();
    await page.getByText('Filters read from room.txt: 2').waitFor();
    await waitUntil(async () => (await dialog.locator('path.peq-curve').getAttribute('d')) !== before, 'a new line');
    const d = await dialog.locator('path.peq-curve').getAttribute('d');
    assert.ok(Math.abs(lineAt(d, 300) - -10.5) < 0.1, `300 Hz on the line: ${lineAt(d, 300)}`);
    assert.equal(await dialog.getByLabel('preamp dB').inputValue(), '-2.5');
    assert.equal(await dialog.locator('.peq-point').count(), 2);
    await dialog.locator('.modal-close').click();
    assert.equal(await bus0.locator('.peq-row').getByRole('button', { name: '2 active' }).count(), 1);
    await bus0.locator('.peq-row').getByRole('button', { name: 'ON' }).click();
    const got = await toneLevels(MONITOR, TONES);
    for (const [i, f] of TONES.entries()) {
      assert.ok(Math.abs(got[i] - reference[i]) <= 0.1, `${f} Hz with the parametric EQ off: ${(got[i] - reference[i]).toFixed(2)} dB`);
    }
  });

  await check('Escape in a filter field cancels its edit only; the next Escape closes the editor', async () => {
    await bus0.locator('.peq-row').getByRole('button', { name: '2 active' }).click();
    const hz = dialog.getByLabel('filter 2 Hz');
    const before = await hz.inputValue();
    await hz.fill('5000');
    await hz.press('Escape');
    assert.equal(await dialog.count(), 1);
    assert.equal(await hz.inputValue(), before);
    await hz.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('31 bands dragged in the editor: the sink plays each band value', async () => {
    await bus0.getByLabel('EQ mode').selectOption('4');
    await byTip(bus0, 'Open the EQ editor').click();
    await dialog.getByRole('heading', { name: 'BUS 1 — 31-BAND EQ' }).waitFor();
    const drag = async (band, dy) => {
      const b = await dialog.locator(`.eq-band[data-band="${band}"]`).boundingBox();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + dy, { steps: 4 });
      await page.mouse.up();
    };
    await drag('1k', -55); // +6.0
    await drag('125', 56); // -6.0 (0.5 dB steps)
    await drag('3.1k', -30); // +3.5 (30 px of 110 for 12 dB: 3.27, rounded to 0.5)
    const values = await dialog.locator('.eq-row .val').allTextContents();
    const shown = { 125: values[8], 1000: values[17], 3150: values[22] };
    assert.deepEqual(shown, { 125: '-6.0', 1000: '+6.0', 3150: '+3.5' });
    const got = await toneLevels(MONITOR, TONES);
    const want = { 125: -6, 300: 0, 1000: 6, 3150: 3.5, 8000: 0 };
    const heard = TONES.map((f, i) => got[i] - reference[i]);
    const all = TONES.map((f, i) => `${f} Hz ${heard[i].toFixed(2)}`).join(', ');
    for (const [i, f] of TONES.entries()) {
      assert.ok(Math.abs(heard[i] - want[f]) <= TOL, `${f} Hz: sink ${heard[i].toFixed(2)} dB, band ${want[f]} dB (${all})`);
    }
  });

  await check('the analyser shows the tones behind the bands, with peak hold', async () => {
    // Every call the page's store makes is logged with its time from here on.
    await inPage(() => {
      const call = window.sov.page.call;
      window.__calls = [];
      window.sov.page.call = (m, ...args) => {
        window.__calls.push([m, ...args, performance.now()]);
        return call(m, ...args);
      };
    });
    const rta = dialog.locator('.rta');
    assert.equal(await dialog.getByRole('button', { name: 'RTA' }).getAttribute('aria-pressed'), 'true');
    const heights = () => rta.locator('.rta-bar').evaluateAll((bars) => bars.map((b) => 100 * (Number(/scaleY\(([\d.e-]+)\)/.exec(b.style.transform)?.[1]) || 0)));
    const h1k = await waitUntil(async () => (await heights())[17], 'an analyser bar at 1 kHz');
    const hs = await heights();
    assert.ok(h1k > hs[3] + 10, `1 kHz bar ${h1k} % above the 40 Hz bar ${hs[3]} %`);
    assert.ok(await rta.locator('.rta-hold').nth(17).isVisible(), 'a held peak at 1 kHz');
    await shot('eq31-editor');
  });

  await check('graphic EQ files: export writes the bands, import sets them', async () => {
    const out = path.join(h.tmp, 'bus-curve');
    await queueFile(out);
    await dialog.getByRole('button', { name: 'Export' }).click();
    await dialog.getByText('Exported: bus-curve.txt').waitFor();
    assert.match(fs.readFileSync(`${out}.txt`, 'utf8'), /GraphicEQ: 20 0; .*; 125 -6; .*; 1000 6; .*; 3150 3.5; .*; 20000 0/);
    const file = path.join(h.tmp, 'curve.txt');
    fs.writeFileSync(file, 'GraphicEQ: 20 0; 500 0; 1000 -3; 2000 0; 20000 0\n');
    await queueFile(file);
    await dialog.getByRole('button', { name: 'Import' }).click();
    await dialog.getByText('Imported: curve.txt (5 points)').waitFor();
    const values = await dialog.locator('.eq-row .val').allTextContents();
    assert.deepEqual([values[8], values[17], values[22]], ['0', '-3.0', '0']);
    const dialogs = await inPage(() => window.sov.call('FileDialogs'));
    assert.deepEqual(dialogs.slice(-2).map((x) => [x.title, x.defaultName]),
      [['Export EQ', 'Sorvane-X-BUS-1-31band-EQ.txt'], ['Import EQ', '']]);
  });

  await check('IR export writes a 24-bit WAV of the chosen length', async () => {
    await dialog.getByRole('button', { name: 'IR ⤓' }).click();
    await dialog.getByLabel('IR length').selectOption('4096');
    const out = path.join(h.tmp, 'speaker');
    await queueFile(out);
    await dialog.getByRole('button', { name: '⤓ Export IR' }).click();
    await dialog.getByText('Saved: speaker.wav').waitFor();
    const wav = fs.readFileSync(`${out}.wav`);
    assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
    assert.equal(wav.readUInt32LE(24), 48000);
    assert.equal(wav.readUInt16LE(34), 24);
    assert.equal(wav.readUInt32LE(40), 4096 * 3);
    const dialogs = await inPage(() => window.sov.call('FileDialogs'));
    assert.equal(dialogs.at(-1).defaultName, 'SOV-speaker-correction-48k.wav');
    await shot('eq31-ir');
  });

  await check('the analyser costs (printed)', async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const sample = async () => {
      const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
      return { task: m.TaskDuration, script: m.ScriptDuration, layout: m.LayoutDuration + m.RecalcStyleDuration, t: m.Timestamp };
    };
    const frames = () => inPage(() => new Promise((resolve) => {
      let n = 0;
      const t0 = performance.now();
      const tick = () => (performance.now() - t0 < 3000 ? (n++, requestAnimationFrame(tick)) : resolve(n / 3));
      requestAnimationFrame(tick);
    }));
    const measure = async () => {
      const a = await sample();
      const fps = await frames();
      const b = await sample();
      const share = (k) => ((b[k] - a[k]) / (b.t - a.t)) * 100;
      return { fps, busy: share('task'), script: share('script'), layout: share('layout') };
    };
    const on = await measure();
    await dialog.getByRole('button', { name: 'RTA' }).click();
    const off = await measure();
    await dialog.getByRole('button', { name: 'RTA' }).click();
    const text = (m) => `${m.fps.toFixed(1)} frames/s, main thread busy ${m.busy.toFixed(1)} %`
      + ` (script ${m.script.toFixed(1)} %, style and layout ${m.layout.toFixed(1)} %)`;
    console.log(`# analyser on: ${text(on)}; off: ${text(off)}`);
  });

  await check('the analyser polls at 20 per second at the most while shown; closing the editor stops it', async () => {
    await page.waitForTimeout(1000);
    const calls = await inPage(() => window.__calls.slice());
    const on = calls.findLastIndex(([m, , , yes]) => m === 'SetRTA' && yes === true);
    const times = calls.slice(on).filter(([m]) => m === 'RTALevels').map((c) => c.at(-1));
    assert.ok(times.length >= 5, `${times.length} polls`);
    const rate = ((times.length - 1) / (times.at(-1) - times[0])) * 1000;
    assert.ok(rate <= 21, `${rate.toFixed(1)} polls per second`);
    console.log(`# analyser polls: ${rate.toFixed(1)} per second`);
    await dialog.locator('.modal-close').click();
    await page.waitForTimeout(300);
    const after = await inPage(() => window.__calls.slice());
    const last = after.findLastIndex(([m]) => m === 'SetRTA');
    assert.deepEqual(after[last].slice(0, 4), ['SetRTA', 'bus', 0, false]);
    assert.equal(after.slice(last).filter(([m]) => m === 'RTALevels').length, 0);
  });

  await check('an input editor: no AUTO-EQ; the feedback suppressor finds the steady tones', async () => {
    if (await dialog.count()) await page.keyboard.press('Escape'); // left open by a failed check
    await ch.getByLabel('EQ mode').selectOption('4');
    await byTip(ch, 'Open the EQ editor').click();
    assert.equal(await dialog.getByRole('button', { name: 'AUTO-EQ' }).count(), 0);
    await dialog.getByRole('button', { name: 'FBK' }).click();
    const panel = dialog.getByRole('region', { name: 'FBK' });
    await panel.getByText('Notches treat the symptom', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'LIVE' }).waitFor();
    const chip = panel.locator('.chip').first();
    await chip.waitFor({ timeout: 20000 });
    assert.match(await chip.textContent(), /^(\d+|\d+\.\dk|\d+k) -\d+dB$/);
    assert.match(await dialog.getByRole('button', { name: /^FBK \d+$/ }).textContent(), /^FBK \d+$/);
    await dialog.getByRole('button', { name: 'LIVE' }).click();
    const state = await inPage(([id]) => window.sov.call('FeedbackState', id),
      Number((await ch.getAttribute('data-testid')).slice(3)));
    assert.deepEqual([state.on, state.fixed], [true, true]);
    await shot('eq31-feedback');
    // The tones still play, so the suppressor may find them again within
    // a few frames of the clear: what must happen is that the list empties,
    // which a poll for the text can miss on a busy machine.
    await inPage(() => {
      window.__fbkCleared = false;
      const watch = new MutationObserver(() => {
        if (!document.querySelector('.fbk-panel')?.textContent.includes('No feedback found')) return;
        window.__fbkCleared = true;
        watch.disconnect();
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await panel.getByRole('button', { name: '✕ CLEAR' }).click();
    await page.waitForFunction(() => window.__fbkCleared);
    await dialog.getByRole('button', { name: /^FBK/ }).click();
    await dialog.locator('.modal-close').click();
  });

  await check('the cue editor has no analyser', async () => {
    const cue = page.getByTestId('cue');
    await cue.getByLabel('EQ mode').selectOption('4');
    await byTip(cue, 'Open the EQ editor').click();
    await dialog.getByRole('heading', { name: 'CUE — 31-BAND EQ' }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'RTA' }).count(), 0);
    assert.equal(await dialog.getByRole('button', { name: 'IR ⤓' }).count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTones();
}
await h.finish();
