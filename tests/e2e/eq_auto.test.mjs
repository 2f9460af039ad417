// Automatic room EQ from the graphic editor in headless Chromium against the
// real application: bus 0 plays into a simulated room whose microphone is an
// input strip. A run from the page sets the bands against the room's curve
// and shows its progress; closing the editor or the panel's cancel stops a
// run; a microphone calibration file is loaded and cleared.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { acceptedAgreement, byTip, startHarness, waitUntil } from './harness.mjs';
import { themeShots } from './eq_shots.mjs';
import { playTones } from './eq_audio.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const ROOM = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/sim_room.sh');
const tag = `eq${process.pid}`;
const h = await startHarness({ name: 'eq-auto', viewport: { width: 1400, height: 900 }, init: acceptedAgreement });
const { page, check, inPage } = h;
const roomDir = path.join(h.tmp, 'room');
const room = spawnSync('bash', [ROOM, 'start', roomDir, tag], { stdio: 'inherit' });
assert.equal(room.status, 0, 'simulated room');
const stopTones = playTones('sov_null_b', [440], 0.05); // wakes the room's speaker before the first run

const shot = (name) => themeShots(page, name);
const bus0 = page.getByTestId('bus-0');
const dialog = page.getByRole('dialog');
const panel = dialog.getByRole('region', { name: 'AUTO-EQ' });
const bandValues = async () => (await dialog.locator('.eq-row .val').allTextContents()).map(Number);
const openEditor = async () => {
  if ((await dialog.count()) === 0) await byTip(bus0, 'Open the EQ editor').click();
  await dialog.getByRole('button', { name: 'AUTO-EQ' }).click();
};
// How each RunAutoEQ call ended, logged in the page: [answer or error, time].
const runs = () => inPage(() => window.__runs.slice());

try {
  await page.goto(h.url);
  let mic;

  await check('an input on the room microphone hears bus 0 in the room', async () => {
    await bus0.waitFor({ timeout: 15000 });
    await bus0.getByLabel('output').selectOption({ label: `Room Speaker ${tag}` });
    await page.getByRole('button', { name: '+ INPUT' }).click(); // on the tone, routed to bus 0
    const tone = page.locator('[data-testid^="ch-"]').first();
    await tone.waitFor();
    await page.getByRole('button', { name: '+ INPUT' }).click();
    const micStrip = page.locator('[data-testid^="ch-"]').nth(1);
    await micStrip.getByLabel('source').selectOption({ label: `Room Mic ${tag}` });
    await micStrip.locator('.route-btn', { hasText: '1' }).click(); // not back into the room
    mic = Number((await micStrip.getAttribute('data-testid')).slice(3));
    await waitUntil(async () => (await inPage(() => window.sov.call('Levels'))).channels[mic] > -80, 'the room heard');
    await tone.locator('.route-btn', { hasText: '1' }).click();
    await inPage(() => {
      const call = window.sov.page.call;
      window.__runs = [];
      window.sov.page.call = (m, ...args) => {
        const p = call(m, ...args);
        if (m === 'RunAutoEQ') p.then((v) => window.__runs.push([v, performance.now()]), (e) => window.__runs.push([String(e), performance.now()]));
        if (m === 'CancelAutoEQ') window.__runs.push(['cancel sent', performance.now()]);
        return p;
      };
    });
  });

  await check('a 5 s run shows its progress and sets the bands against the room', async () => {
    await bus0.getByLabel('EQ mode').selectOption('4');
    await openEditor();
    await panel.getByLabel('mic').selectOption({ label: (await page.locator(`[data-testid="ch-${mic}"] .strip-name`).textContent()) });
    await panel.getByLabel('seconds').selectOption('5');
    await shot('eq31-auto-idle');
    await panel.getByRole('button', { name: '▶ START' }).click();
    const status = panel.getByRole('status');
    await waitUntil(async () => /^Measuring… [1-9]\d?%$/.test((await status.textContent().catch(() => '')) ?? ''), 'progress', 8000);
    await shot('eq31-auto-running');
    await panel.waitFor({ state: 'detached', timeout: 20000 }); // the answer closes the panel
    const [answer] = (await runs()).at(-1);
    assert.ok(Array.isArray(answer) && answer.length === 31, JSON.stringify(answer));
    const shown = await bandValues();
    // "+ 0": a band that rounds to -0 is shown as 0.
    assert.deepEqual(shown, answer.map((g) => Math.round(g * 10) / 10 + 0));
    // The room dips 4 dB at 500 Hz and peaks 4 dB at 3 kHz: the bands do the opposite.
    assert.ok(shown[14] - shown[22] > 5, `500 Hz ${shown[14]} dB against 3.15 kHz ${shown[22]} dB`);
    const rec = await inPage(() => window.sov.page.get().buses[0]);
    assert.deepEqual([rec.eqMode, rec.eqGains], [4, answer]);
  });

  await check('closing the editor cancels a running measurement', async () => {
    await openEditor();
    await panel.getByLabel('seconds').selectOption('15');
    await panel.getByRole('button', { name: '▶ START' }).click();
    await panel.getByRole('status').waitFor();
    await page.waitForTimeout(1500);
    const seen = (await runs()).length;
    await dialog.locator('.modal-close').click();
    // Closing sent the cancel, and the run answered "cancelled" soon after.
    const ended = await waitUntil(async () => {
      const after = (await runs()).slice(seen);
      const sent = after.find(([v]) => v === 'cancel sent');
      const answer = after.find(([v]) => v === 'cancelled');
      return sent && answer && [sent[1], answer[1]];
    }, 'a cancelled run', 3000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await runs())}`));
    assert.ok(ended[1] - ended[0] < 1000, `answered ${(ended[1] - ended[0]).toFixed(0)} ms after the cancel`);
  });

  await check('the panel cancel stops the run and keeps the bands', async () => {
    await openEditor();
    const before = await bandValues();
    await panel.getByRole('button', { name: '▶ START' }).click();
    await panel.getByRole('status').waitFor();
    await page.waitForTimeout(1200);
    await panel.getByRole('button', { name: '✕ Cancel' }).click();
    await panel.getByRole('alert').filter({ hasText: 'cancelled' }).waitFor({ timeout: 3000 });
    assert.deepEqual(await bandValues(), before);
  });

  await check('a microphone calibration file is loaded and cleared', async () => {
    const file = path.join(h.tmp, 'mic.cal');
    fs.writeFileSync(file, '"Sens Factor =-0.7dB"\n50 -2\n1000 0\n8000 3\n');
    await inPage(([f]) => window.sov.call('QueueFileAnswer', f), file);
    await panel.getByRole('button', { name: '🎤 CAL' }).click();
    const chip = panel.locator('.chip', { hasText: 'mic.cal' });
    await chip.waitFor();
    await chip.getByRole('button', { name: '×' }).click();
    assert.equal(await chip.count(), 0);
    const dialogs = await inPage(() => window.sov.call('FileDialogs'));
    assert.equal(dialogs.at(-1).title, 'Mic calibration file');
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTones();
  spawnSync('bash', [ROOM, 'stop', roomDir], { stdio: 'inherit' });
}
await h.finish();
