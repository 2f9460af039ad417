// The delay-align dialog in headless Chromium against the real application:
// two outputs play into a simulated room (tests/support/sim_room.sh) whose
// microphone is an input strip, the second one 12 ms late. A measurement
// from the dialog shows its rising progress and a result, APPLY writes the
// delay into the earlier bus's record once; a click on the running button
// and closing the dialog each stop a measurement.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { acceptedAgreement, startHarness, waitUntil } from './harness.mjs';
import { themeShots } from './eq_shots.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const ROOM = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/sim_room.sh');
const tag = `al${process.pid}`;
const h = await startHarness({ name: 'align', viewport: { width: 1280, height: 860 }, init: acceptedAgreement });
const { page, check, inPage } = h;
const roomDir = path.join(h.tmp, 'room');
const room = spawnSync('bash', [ROOM, 'start', roomDir, tag], { stdio: 'inherit' });
assert.equal(room.status, 0, 'simulated room');

const bus = (i) => page.getByTestId(`bus-${i}`);
const dialog = page.getByRole('dialog');
const measure = dialog.locator('.align-run button');
const state = () => inPage(() => window.sov.page.get());
// The page's alignment calls and progress events, logged in order:
// ['measure', args] / ['answer', value] / ['error', text] / ['cancel'] / ['progress', n].
const log = () => inPage(() => window.__align.slice());
const since = async (n) => (await log()).slice(n);
// Waits until the log entries after the first `n` satisfy `done`; a
// measurement that answers an error meanwhile fails the wait at once, with
// its text (a timeout alone would not say why no take came).
const waitForLog = (n, done, what, ms) =>
  waitUntil(async () => {
    const after = await since(n);
    const failed = after.find((e) => e[0] === 'error');
    if (failed) throw new Error(`${what}: the measurement answered "${failed[1]}"`);
    return done(after);
  }, what, ms);

const openDialog = async () => {
  await bus(1).getByRole('button', { name: 'ALIGN' }).click();
  await dialog.waitFor();
};

try {
  await page.goto(h.url);
  let mic;

  await check('two outputs play into the room, an input hears its microphone', async () => {
    await bus(0).waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: '+ OUTPUT' }).click();
    await bus(1).waitFor();
    for (const i of [0, 1]) await bus(i).getByLabel('output').selectOption({ label: `Room Speaker ${tag}` });
    await bus(1).getByLabel('delay ms').fill('12');
    await bus(1).getByLabel('delay ms').press('Enter');
    await page.getByRole('button', { name: '+ INPUT' }).click();
    const micStrip = page.locator('[data-testid^="ch-"]').first();
    await micStrip.waitFor();
    await micStrip.getByLabel('source').selectOption({ label: `Room Mic ${tag}` });
    await micStrip.locator('.route-btn', { hasText: '1' }).click(); // not back into the room
    mic = Number((await micStrip.getAttribute('data-testid')).slice(3));
    await inPage(() => {
      const call = window.sov.page.call;
      window.__align = [];
      window.sov.on('align-progress', (p) => window.__align.push(['progress', p]));
      window.sov.page.call = (m, ...args) => {
        const p = call(m, ...args);
        if (m === 'MeasureAlignment') {
          window.__align.push(['measure', args]);
          p.then((v) => window.__align.push(['answer', v]), (e) => window.__align.push(['error', String(e)]));
        }
        if (m === 'CancelAlign') window.__align.push(['cancel']);
        return p;
      };
    });
    const rec = (await state()).buses;
    assert.equal(rec[1].delayMS, 12);
    assert.equal(rec[0].deviceId, rec[1].deviceId);
  });

  await check('the dialog offers the other bus on a device and every channel', async () => {
    await openDialog();
    assert.equal(await dialog.getByRole('heading').textContent(), 'DELAY ALIGN — BUS 2');
    const refs = await dialog.getByLabel('Reference output').locator('option').allTextContents();
    assert.deepEqual(refs, [`BUS 1 — Room Speaker ${tag}`]);
    const mics = dialog.getByLabel('Measurement mic');
    assert.equal(await mics.inputValue(), String(mic));
    assert.equal(await measure.textContent(), '▶ Measure');
    await themeShots(page, 'align-dialog-idle');
  });

  await check('a measurement shows rising progress, then the result and the plan', async () => {
    await measure.click();
    const texts = new Set();
    await waitForLog(0, async () => {
      const s = await measure.textContent();
      if (/^Measuring… \d+%$/.test(s)) texts.add(s);
      return texts.has('Measuring… 50%');
    }, 'progress to 50 %', 30000);
    await themeShots(page, 'align-dialog-running');
    const result = dialog.getByRole('region', { name: 'result' });
    await result.waitFor({ timeout: 30000 });
    const entries = await log();
    assert.deepEqual(entries[0], ['measure', [0, 1, mic, 4]]);
    const progress = entries.filter((e) => e[0] === 'progress').map((e) => e[1]);
    assert.deepEqual(progress, [12, 25, 37, 50, 62, 75, 87, 100]);
    assert.ok(texts.has('Measuring… 12%') || texts.has('Measuring… 25%'), [...texts].join(', '));
    const answer = entries.at(-1);
    assert.equal(answer[0], 'answer', JSON.stringify(answer));
    const r = answer[1];
    const text = await result.textContent();
    assert.ok(text.startsWith(`BUS 1: ${r.refMS.toFixed(1)} ms · BUS 2: ${r.targetMS.toFixed(1)} ms`), text);
    assert.ok(text.includes(`Δ ${r.deltaMS.toFixed(1)} ms`), text);
    assert.ok(text.includes(`(±${r.spreadMS.toFixed(1)} ms, Q ${Math.round(r.quality)})`), text);
    assert.notEqual(r.deltaMS, 0, 'a 12 ms late bus measured as arriving together');
    const later = r.deltaMS > 0 ? 'BUS 1' : 'BUS 2';
    assert.ok(text.includes(`Delay ${later} by ${Math.abs(r.deltaMS).toFixed(1)} ms`), text);
    console.log(`# measured: ${JSON.stringify(r)}`);
    await themeShots(page, 'align-dialog-result');
  });

  await check('APPLY delays the earlier bus once, through its whole record', async () => {
    const r = (await log()).at(-1)[1];
    const target = r.deltaMS > 0 ? 0 : 1;
    const before = (await state()).buses[target].delayMS;
    const apply = dialog.getByRole('button', { name: 'Apply delay' });
    await apply.click();
    const done = dialog.getByRole('button', { name: 'Applied ✓' });
    await done.waitFor();
    assert.ok(await done.isDisabled());
    const want = Math.min(1000, Math.round(before + Math.abs(r.deltaMS)));
    const rec = (await state()).buses[target];
    assert.equal(rec.delayMS, want);
    assert.equal(await bus(target).getByLabel('delay ms').inputValue(), String(want));
  });

  await check('a click on the running button cancels; the error shows', async () => {
    const n = (await log()).length;
    await measure.click();
    await waitForLog(n, (after) => after.some((e) => e[0] === 'progress'), 'the first take', 10000);
    await measure.click();
    await dialog.getByRole('alert').filter({ hasText: 'cancelled' }).waitFor({ timeout: 5000 });
    const after = await since(n);
    assert.ok(after.some((e) => e[0] === 'cancel'), JSON.stringify(after));
    assert.deepEqual(after.at(-1), ['error', 'cancelled']);
    assert.equal(await measure.textContent(), '▶ Measure');
    assert.equal(await dialog.getByRole('region', { name: 'result' }).count(), 0);
  });

  await check('closing the dialog stops a running measurement', async () => {
    const n = (await log()).length;
    await measure.click();
    await waitForLog(n, (after) => after.some((e) => e[0] === 'progress'), 'the first take', 10000);
    await dialog.locator('.modal-close').click();
    await dialog.waitFor({ state: 'detached' });
    await waitUntil(async () => (await since(n)).some((e) => e[0] === 'error'), 'the cancelled answer', 5000);
    const after = await since(n);
    assert.deepEqual(after.filter((e) => e[0] === 'error'), [['error', 'cancelled']]);
    assert.ok(after.filter((e) => e[0] === 'progress').length <= 3, JSON.stringify(after));
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  spawnSync('bash', [ROOM, 'stop', roomDir], { stdio: 'inherit' });
}
await h.finish();
