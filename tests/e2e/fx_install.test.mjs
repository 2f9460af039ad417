// Installing the effect pack from a chain's menu in headless Chromium against
// the real application, with the download addresses pointed at a local HTTPS
// server: a release whose archive holds a plug-in module installs it into
// the user's plug-in folder and the chains list it; while it runs the entry
// says so and a second choice starts nothing; a failed lookup is shown with
// the application's error text.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { acceptedAgreement, byTip, startHarness, waitUntil } from './harness.mjs';
import { localCert } from './tls.mjs';

const plugins = process.env.SORV_TEST_PLUGINS;
const has = (tool, ...args) => {
  try {
    execFileSync(tool, args, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
if (!plugins || !has('openssl', 'version') || !has('python3', '--version')) {
  console.log('skip: needs the test plug-ins, openssl and python3');
  process.exit(77);
}

// The user's plug-in folder is under HOME: a home of the test's own.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorv-fxhome-'));
process.env.HOME = home;

// A self-signed certificate for 127.0.0.1 that the application is told to trust.
const certDir = path.join(home, 'tls');
const { cert, key } = localCert(certDir);

// The pack: the Airwindows stand-in module inside a folder of the archive.
const archive = path.join(certDir, 'pack.zip');
execFileSync('python3', ['-c', `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.write(sys.argv[2], 'Airwindows/Consolidated.clap')
    z.writestr('Airwindows/README.txt', 'not a module')`, archive, path.join(plugins, 'consolidated.clap')]);
const zipBytes = fs.readFileSync(archive);
const digest = crypto.createHash('sha256').update(zipBytes).digest('hex');

// The release answers after `releaseDelay` ms, or with `releaseStatus`;
// `published` is the digest it gives for the archive.
let releaseDelay = 0;
let releaseStatus = 200;
let releaseAsked = 0;
let published = digest;
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  const base = `https://127.0.0.1:${server.address().port}`;
  if (req.url === '/release') {
    releaseAsked++;
    setTimeout(() => {
      res.writeHead(releaseStatus, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ assets: [
        { name: 'AirwindowsConsolidated-2026-06-07-07d8756-Mac.zip', browser_download_url: `${base}/nothing` },
        { name: 'AirwindowsConsolidated-2026-06-07-07d8756-Linux-aarch64.zip', browser_download_url: `${base}/nothing` },
        { name: 'AirwindowsConsolidated-2026-06-07-07d8756-Linux.zip', browser_download_url: `${base}/pack.zip`,
          digest: `sha256:${published}` },
      ] }));
    }, releaseDelay);
  } else if (req.url === '/pack.zip') {
    res.writeHead(200, { 'content-type': 'application/zip' });
    res.end(zipBytes);
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const h = await startHarness({ name: 'fx-install', init: acceptedAgreement });
const shots = process.env.SORV_SCREENSHOTS ?? h.tmp;
fs.mkdirSync(shots, { recursive: true });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
fs.mkdirSync(path.join(h.tmp, 'config', 'SorvaneX'), { recursive: true });
fs.writeFileSync(path.join(h.tmp, 'config', 'SorvaneX', 'endpoints.json'),
  JSON.stringify({ fxPackRelease: `https://127.0.0.1:${server.address().port}/release`, caFile: cert }));

// Every status message the page shows, in order.
const statuses = async () => inPage(() => window.__statuses);
try {
  await page.goto(h.url);
  const bus0 = page.getByTestId('bus-0');
  await bus0.waitFor({ timeout: 15000 });
  await inPage(() => {
    window.__statuses = [];
    window.sov.page.subscribe(() => {
      const s = window.sov.page.get().status;
      if (s && window.__statuses.at(-1) !== s) window.__statuses.push(s);
    });
  });
  const add = byTip(bus0, 'Add an effect at the end of the chain');
  const entry = add.locator('option[value="__install__"]');
  await waitUntil(async () => !(await entry.isDisabled()), 'the install entry offered');

  await check('installing puts the module into the user folder and the chains list it', async () => {
    assert.ok(!(await state()).plugins.some((p) => p.id === 'com.airwindows.consolidated'));
    releaseDelay = 1500;
    await add.selectOption('__install__');
    await waitUntil(async () => (await entry.textContent()) === 'Installing effect pack…', 'the installing mark');
    await add.selectOption('__install__'); // ignored while the first runs
    await waitUntil(async () => (await statuses()).includes('Effects installed ✓'), 'the installed message', 30000);
    assert.deepEqual(await statuses(), ['Downloading effect pack…', 'Effects installed ✓']);
    assert.equal(releaseAsked, 1);
    assert.equal(await entry.textContent(), '⤓ Install free effect pack…');
    assert.ok(fs.existsSync(path.join(home, '.clap', 'Consolidated.clap')));
    assert.ok(!fs.existsSync(path.join(home, '.clap', 'README.txt')));
    await add.selectOption({ label: 'Airwindows Consolidated Stand-in — Sorv Tests' });
    await bus0.locator('.fx-slot').first().getByRole('button', { name: 'PARAMS' }).waitFor();
    assert.equal(await bus0.locator('.fx-slot').count(), 1);
  });

  await check('a failed lookup shows the application\'s error; the plug-in list stays', async () => {
    releaseDelay = 0;
    releaseStatus = 503;
    const before = (await state()).plugins;
    await inPage(() => window.__statuses.splice(0));
    await add.selectOption('__install__');
    await waitUntil(async () => (await statuses()).length === 2, 'the failure message', 30000);
    assert.deepEqual(await statuses(), ['Downloading effect pack…', 'Effect install failed: GitHub nicht erreichbar: HTTP 503']);
    assert.deepEqual((await state()).plugins, before);
  });

  await check('a failure\'s reason (a digest that does not match) shows whole in the default window and stays until the user acts', async () => {
    releaseStatus = 200;
    published = '0'.repeat(64);
    await inPage(() => window.__statuses.splice(0));
    await add.selectOption('__install__');
    await waitUntil(async () => (await statuses()).length === 2, 'the failure message', 30000);
    const text = (await statuses())[1];
    assert.match(text, /^Effect install failed: .*SHA-256 mismatch: expected 0{64}, got [0-9a-f]{64}$/);
    assert.deepEqual(page.viewportSize(), { width: 920, height: 660 });
    // Cut in the bar, whole in the box above it, inside the window.
    const whole = page.getByTestId('status-whole');
    await whole.waitFor();
    assert.equal(await whole.innerText(), text);
    const box = await whole.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 920 && box.y >= 0, JSON.stringify(box));
    await page.screenshot({ path: path.join(shots, 'page-status-error.png') });
    await page.waitForTimeout(4000);
    assert.equal(await page.getByTestId('status').innerText(), text, 'the error stays');
    // Pressing somewhere else is doing something else.
    await page.mouse.click(200, 300);
    await whole.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('status').innerText(), '');
    published = digest;
  });

  await check('a message the bar cuts shows whole and stays while pointed at, then goes', async () => {
    const long = 'Note: apps still play directly on the system default output — if you hear it twice, move the default to an unused device yourself.';
    await inPage(([m]) => window.sov.page.showStatus(m), long);
    const whole = page.getByTestId('status-whole');
    await whole.waitFor();
    await whole.hover();
    await page.waitForTimeout(4000);
    assert.equal(await whole.innerText(), long, 'stays while pointed at');
    await page.mouse.move(200, 300);
    await whole.waitFor({ state: 'detached', timeout: 5000 });
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  server.close();
}
fs.rmSync(home, { recursive: true, force: true });
await h.finish();
