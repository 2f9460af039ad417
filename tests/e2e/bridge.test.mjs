// The built page in headless Chromium against the real application through
// the test transport: calls answer, errors reject with their text, unknown
// operations answer null, events reach the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { acceptedAgreement, startHarness } from './harness.mjs';

const h = await startHarness({ name: 'bridge', init: acceptedAgreement });
const { page, inPage, check } = h;
try {
  await page.goto(h.url);

  await check('a call reaches the application and its answer comes back', async () => {
    await page.getByTestId('version').filter({ hasText: 'Sorvane X v1.42.054' }).waitFor({ timeout: 10000 });
    assert.equal(await inPage(() => window.sov.call('GetCurrentVersion')), '1.42.054');
    assert.deepEqual(await inPage(([a]) => window.sov.call('Echo', ...a), [1, 'two', { three: 3 }]), [1, 'two', { three: 3 }]);
  });

  await check('a failing call rejects with its error text', async () => {
    const r = await inPage(() => window.sov.call('Fail').then(() => 'resolved', (e) => `rejected: ${e}`));
    assert.equal(r, 'rejected: bus 3 not found');
  });

  await check('an unknown operation answers null', async () => {
    assert.equal(await inPage(() => window.sov.call('NoSuchOperation', 1, 2)), null);
  });

  await check('an event from the application reaches the page', async () => {
    assert.equal(await inPage(() => window.sov.call('IsMiniMode')), false);
    await inPage(() => window.sov.call('ShowMiniMixer'));
    await page.getByTestId('mini').waitFor({ timeout: 10000 });
    assert.equal(await inPage(() => window.sov.call('IsMiniMode')), true);
    assert.deepEqual(await inPage(() => window.sov.call('WindowState')), { visible: true, size: [420, 360], onTop: true });
    const dir = process.env.SORV_SCREENSHOTS;
    if (dir) {
      fs.mkdirSync(dir, { recursive: true });
      await page.setViewportSize({ width: 420, height: 360 });
      await page.screenshot({ path: path.join(dir, 'page-chromium-mini.png') });
    }
  });

  await check('queued dialog answers reach the next file dialog', async () => {
    const file = path.join(h.tmp, 'mixer.json');
    const saved = await inPage(async ([f]) => {
      await window.sov.call('QueueFileAnswer', f);
      const p = await window.sov.call('SavePreset', { channels: [{ id: 1, name: 'Vocals' }] });
      await window.sov.call('QueueFileAnswer', f);
      const loaded = await window.sov.call('LoadPreset');
      const cancelled = await window.sov.call('LoadPreset');
      return { p, name: loaded.channels[0].name, cancelled, dialogs: await window.sov.call('FileDialogs') };
    }, file);
    assert.equal(saved.p, file);
    assert.equal(saved.name, 'Vocals');
    assert.equal(saved.cancelled, null);
    assert.deepEqual(saved.dialogs.map((d) => d.title), ['Save Mixer Preset', 'Load Mixer Preset', 'Load Mixer Preset']);
  });

  await check('the page loads without errors under its security policy', async () => {
    assert.deepEqual(h.problems, []);
  });
} finally {
  await h.finish();
}
