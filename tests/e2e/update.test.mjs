// The update pill in headless Chromium against the real application, whose
// update feed is a local HTTPS server offering version 9.0.0. The pill shows
// the offered version after the page's first check; a click installs, the
// install shows while it runs; a file this build cannot verify ends in the
// pill's error form, whose click opens the download page in a new window
// (the browser, from the shell). A feed with nothing for this system falls
// back: the pill returns to its offer and the page opens nothing itself.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { acceptedAgreement, startHarness, tipOf, waitUntil } from './harness.mjs';
import { themeShots } from './eq_shots.mjs';
import { localCert } from './tls.mjs';

try {
  execFileSync('openssl', ['version'], { stdio: 'ignore' });
} catch {
  console.log('skip: needs openssl');
  process.exit(77);
}

const h = await startHarness({ name: 'update', init: acceptedAgreement });
const { page, context, check, inPage } = h;
const { cert, key } = localCert(path.join(h.tmp, 'tls'));

// The feed and the files it names; the program file answers after `fileDelay` ms.
let feed = {};
let fileDelay = 0;
const program = Buffer.from('#!/bin/sh\necho new\n');
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  const send = (type, body) => {
    res.writeHead(200, { 'content-type': type });
    res.end(body);
  };
  if (req.url === '/feed.json') send('application/json', JSON.stringify(feed));
  else if (req.url === '/sorvanex-9') setTimeout(() => send('application/octet-stream', program), fileDelay);
  else if (req.url === '/sorvanex-9.minisig') send('text/plain', 'untrusted comment: not a signature\n');
  else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `https://127.0.0.1:${server.address().port}`;
const productPage = `${base}/product`;
fs.mkdirSync(path.join(h.tmp, 'config', 'SorvaneX'), { recursive: true });
fs.writeFileSync(path.join(h.tmp, 'config', 'SorvaneX', 'endpoints.json'), JSON.stringify({
  updateFeed: `${base}/feed.json`, updateFeedFallback: `${base}/feed.json`, releaseAPI: `${base}/none`,
  productPage, caFile: cert,
}));

// Addresses the browser was asked to open (new windows included).
const opened = [];
context.on('request', (r) => r.url().startsWith(productPage) && opened.push(r.url()));
const pill = page.getByTestId('update-pill');
const phases = () => inPage(() => window.__phases.slice());
// Loads the page and waits for its first update check (5 s after start).
const loadPage = async () => {
  await page.goto(h.url);
  await inPage(() => {
    window.__phases = [];
    window.sov.on('update:install', (d) => window.__phases.push(d.phase));
  });
  await pill.waitFor({ timeout: 15000 });
};
// What is left next to the program (the host) by an update.
const hostDir = path.dirname(process.env.SORV_E2E_HOST);
const stages = () => fs.readdirSync(hostDir).filter((n) => n.startsWith('.sov-update-'));

try {
  await check('the first check offers the newer version', async () => {
    feed = { version: '9.0.0', linux_portable: `${base}/sorvanex-9` };
    await loadPage();
    assert.equal(await pill.textContent(), '⬆ v9.0.0');
    assert.equal(await tipOf(pill), 'A new version is available — click to install');
    await themeShots(page, 'update-pill-offered');
  });

  await check('a click installs; a file this build cannot verify ends in the error form', async () => {
    fileDelay = 1500;
    const before = stages();
    await pill.click();
    await waitUntil(async () => (await pill.textContent()) === '⏳ Installing update…', 'the installing pill');
    await pill.click(); // ignored while installing
    await waitUntil(async () => (await pill.textContent()) === '⚠ v9.0.0', 'the error form', 15000);
    assert.deepEqual(await phases(), ['download', 'verify', 'error']);
    assert.equal(await tipOf(pill), 'Update failed — click to open the download page');
    assert.deepEqual(stages(), before, 'the download was left next to the program');
    assert.deepEqual(opened, []);
    await themeShots(page, 'update-pill-failed');
  });

  await check('after a failure a click opens the download page and installs nothing', async () => {
    const popup = context.waitForEvent('page');
    await pill.click();
    await popup;
    await waitUntil(() => opened.length === 1, 'the download page requested');
    assert.deepEqual(opened, [productPage]);
    assert.deepEqual(await phases(), ['download', 'verify', 'error']);
    assert.equal(await pill.textContent(), '⚠ v9.0.0');
  });

  await check('nothing for this system: the pill returns to its offer; the page opens nothing', async () => {
    feed = { version: '9.0.0', mac: `${base}/sorvanex-9.dmg` };
    for (const p of context.pages().slice(1)) await p.close();
    opened.length = 0;
    await loadPage();
    await pill.click();
    await waitUntil(async () => (await phases()).includes('fallback'), 'the fallback event');
    assert.equal(await pill.textContent(), '⬆ v9.0.0');
    await page.waitForTimeout(500);
    assert.deepEqual(opened, []);
    assert.equal(context.pages().length, 1);
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  server.close();
}
await h.finish();
