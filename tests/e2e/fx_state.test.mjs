// What the page says when a plug-in's saved state or parameters cannot be
// had, in headless Chromium against the real application with the test
// plug-ins: a preset whose state the plug-in refuses names the plug-in and
// why; while another plug-in holds the plug-in thread (a module whose entry
// takes 20 s, found by a refresh in the user's plug-in folder) the
// parameter dialog says the thread is busy, and lists the parameters once
// it is free.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { acceptedAgreement, byTip, startHarness, waitUntil } from './harness.mjs';

const slowPlugin = process.env.SORV_TEST_SLOW_PLUGIN;
if (!process.env.PULSE_SERVER || !process.env.CLAP_PATH || !slowPlugin) {
  console.log('skip: no test sound server or test plug-ins (scripts/testenv.sh)');
  process.exit(77);
}

const shots = process.env.SORV_SCREENSHOTS;
if (shots) fs.mkdirSync(shots, { recursive: true });
const home = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'sorv-fx-state-home-'));
const userFolder = path.join(home, '.clap');
fs.mkdirSync(userFolder);

const h = await startHarness({ name: 'fx-state', viewport: { width: 1200, height: 800 }, init: acceptedAgreement, env: { HOME: home } });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
const call = (op, ...args) => inPage(([o, a]) => window.sov.call(o, ...a), op, args);
const dialog = page.getByRole('dialog');
const status = page.getByTestId('status');
const GAIN = 'Test Gain — Sorv Tests';
const screenshot = async (name) => {
  if (!shots) return;
  for (const theme of ['dark', 'light']) {
    await inPage(([th]) => document.documentElement.setAttribute('data-theme', th), theme);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(shots, `${name}-chromium-${theme}.png`) });
  }
  await inPage(() => document.documentElement.setAttribute('data-theme', 'dark'));
};

try {
  await page.goto(h.url);
  await page.getByTestId('bus-0').waitFor({ timeout: 15000 });
  const plugin = await waitUntil(async () => (await state()).plugins.find((p) => p.id === 'sorv.test.gain'), 'the plug-in list');

  await check('a preset whose saved state the plug-in refuses names the plug-in and why', async () => {
    const file = path.join(h.tmp, 'refused.json');
    fs.writeFileSync(file, JSON.stringify({
      version: 1,
      channels: [{
        id: 1, name: 'Vox', deviceId: 'none', busAssignments: [0],
        fxChain: [{ path: plugin.path, id: plugin.id, name: 'Test Gain', state: Buffer.from('NOPE0000').toString('base64') }],
      }],
      buses: [{ index: 0, name: 'Bus 1', deviceId: 'none' }],
    }));
    await call('QueueFileAnswer', file);
    await page.getByRole('button', { name: 'LOAD' }).click();
    const want = 'Saved plug-in state not loaded: Test Gain (Vox): refused by the plug-in, which runs at its defaults';
    await waitUntil(async () => (await status.textContent()) === want, `"${want}"`);
    await screenshot('fx-state-refused');
  });

  await check('while the plug-in thread is held, PARAMS says busy; once free, it lists the parameters', async () => {
    const ch = page.locator('[data-testid^="ch-"]').first();
    const slot = ch.locator('.fx-slot').first();
    await waitUntil(async () => (await slot.locator('select option:checked').textContent()) === GAIN, 'the gain plug-in in slot 1');
    fs.copyFileSync(slowPlugin, path.join(userFolder, 'slow.clap'));
    await byTip(page, 'Refresh devices, apps and plug-ins').click();
    await waitUntil(() => fs.existsSync(path.join(userFolder, 'slow.clap.init')), 'the slow module being opened');
    await slot.getByRole('button', { name: 'PARAMS' }).click();
    await dialog.getByText('The plug-in thread is busy; try again once it is free.').waitFor({ timeout: 15000 });
    assert.equal(await dialog.getByText('This plug-in has no parameters.').count(), 0);
    await screenshot('fx-params-busy');
    await dialog.getByRole('button', { name: 'close' }).click();
    await waitUntil(async () => {
      await slot.getByRole('button', { name: 'PARAMS' }).click();
      const listed = await dialog.locator('.param-name').first().waitFor({ timeout: 2000 }).then(() => true, () => false);
      if (!listed) await dialog.getByRole('button', { name: 'close' }).click();
      return listed;
    }, 'the parameters once the thread is free', 40000);
    assert.equal(await dialog.getByText('The plug-in thread is busy; try again once it is free.').count(), 0);
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
await h.finish();
