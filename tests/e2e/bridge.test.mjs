// The built page in headless Chromium against the real application through
// the test transport: calls answer, errors reject with their text, unknown
// operations answer null, events reach the page.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';

const require = createRequire(path.join(process.env.SORV_NODE_MODULES, 'x.js'));
const { chromium } = require('playwright-core');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorv-e2e-'));
const host = spawn(process.env.SORV_E2E_HOST, [], {
  env: { ...process.env, XDG_CONFIG_HOME: path.join(tmp, 'config') },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const url = await new Promise((resolve, reject) => {
  readline.createInterface({ input: host.stdout }).on('line', (line) => line.startsWith('http://') && resolve(line));
  host.once('exit', (code) => reject(new Error(`host ended with ${code}`)));
});

const context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic',
  ],
  viewport: { width: 920, height: 660 },
});

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n${e.stack ?? e}`);
  }
}

try {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(url);
  const inPage = (fn, ...args) => page.evaluate(fn, args);

  await check('a call reaches the application and its answer comes back', async () => {
    await page.getByTestId('version').filter({ hasText: 'v1.42.054' }).waitFor({ timeout: 10000 });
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
    await page.getByRole('button', { name: 'Mini' }).click();
    await page.getByTestId('events').filter({ hasText: 'ui:mode {"mini":true}' }).waitFor({ timeout: 10000 });
    await page.getByTestId('mode').filter({ hasText: 'Mini mixer' }).waitFor();
    assert.equal(await inPage(() => window.sov.call('IsMiniMode')), true);
    assert.deepEqual(await inPage(() => window.sov.call('WindowState')), { visible: true, size: [420, 360], onTop: true });
    const dir = process.env.SORV_SCREENSHOTS;
    if (dir) {
      fs.mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, 'page-chromium.png') });
    }
  });

  await check('queued dialog answers reach the next file dialog', async () => {
    const file = path.join(tmp, 'mixer.json');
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
    assert.deepEqual(problems, []);
  });
} finally {
  await context.close();
  host.stdin.end();
  await new Promise((r) => host.once('exit', r));
  fs.rmSync(tmp, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
