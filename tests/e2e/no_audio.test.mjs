// The page when the application cannot reach a sound server at start: it
// says that audio is not running and why instead of showing an empty mixer,
// and neither SAVE, SAVE AS nor Ctrl+S writes that mixer over the preset
// the user had open.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { acceptedAgreement, startHarness, waitUntil } from './harness.mjs';

const show = { version: 1, channels: [{ id: 1, name: 'Vocals', deviceId: 'none', busAssignments: [0] }],
  buses: [{ index: 0, name: 'Bus 1', deviceId: 'none' }] };
let preset = '';
const h = await startHarness({
  name: 'noaudio',
  init: acceptedAgreement,
  env: { PULSE_SERVER: 'unix:/nonexistent/sorv-no-server' },
  before: (config) => {
    fs.mkdirSync(path.join(config, 'SorvaneX'), { recursive: true });
    preset = path.join(config, 'my-show.json');
    fs.writeFileSync(preset, JSON.stringify(show));
    fs.writeFileSync(path.join(config, 'SorvaneX', 'lastpreset.txt'), preset);
  },
});
const { page, inPage, check } = h;
const before = fs.readFileSync(preset, 'utf8');

try {
  await page.goto(h.url);
  await page.locator('.toolbar').waitFor();

  await check('the page says that audio is not running and why, and builds no mixer', async () => {
    const banner = page.getByTestId('audio-down');
    await banner.waitFor();
    assert.match(await banner.textContent(), /^Audio is not running: audio context failed: .+/);
    const s = await inPage(() => window.sov.page.get());
    assert.deepEqual([s.channels.length, s.buses.length], [0, 0]);
    assert.equal(await inPage(() => window.sov.call('AudioStatus')).then((a) => a.state), 'failed');
  });

  await check('SAVE, SAVE AS and Ctrl+S save nothing and say why; the preset is unchanged', async () => {
    const status = page.getByTestId('status');
    const refused = 'Not saved: audio is not running, so this is not your preset’s mixer';
    for (const act of [() => page.getByRole('button', { name: 'SAVE', exact: true }).click(),
      () => page.getByRole('button', { name: 'SAVE AS…' }).click(), () => page.keyboard.press('Control+KeyS')]) {
      await inPage(() => window.sov.page.set({ status: '' }));
      await act();
      await waitUntil(async () => (await status.textContent()) === refused, 'the refusal shown');
    }
    assert.deepEqual(await inPage(() => window.sov.call('FileDialogs')), []);
    const quick = await inPage(() => window.sov.call('SavePresetQuick', {}).then(() => 'saved', (e) => String(e)));
    assert.notEqual(quick, 'saved');
    assert.equal(fs.readFileSync(preset, 'utf8'), before);
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  await h.finish();
}
