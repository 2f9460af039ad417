// The network dialog in headless Chromium against the real application:
// the switch shows and hides its sections while the buses keep their
// sending; a typed stream name reaches the bus and the announcement; the
// multicast question guards the mode; our own sending bus and an ffmpeg
// sender (SAP announced) show up in the found list; the listening settings
// persist and the player link opens with the access code; the peers list
// goes round the application and back.
import { spawn, execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { acceptedAgreement, freePort, startHarness, waitUntil } from './harness.mjs';

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const shots = process.env.SORV_SCREENSHOTS;
if (shots) fs.mkdirSync(shots, { recursive: true });

// Announcements go to a multicast group: without a route to it (a host
// with loopback only) nothing can be found, and those checks are left out.
const multicastRoute = (() => {
  try {
    execFileSync('ip', ['route', 'get', '239.255.255.255'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// Listening links name this computer's network addresses (not loopback or
// link-local); without one they stay "…".
const lanAddress = Object.values(os.networkInterfaces()).flat()
  .some((a) => a.family === 'IPv4' && !a.internal && !a.address.startsWith('169.254.'));

const tag = `${process.pid}`;
const NAME = `Stage ${tag}`;
const h = await startHarness({ name: 'network', viewport: { width: 1100, height: 820 }, init: acceptedAgreement,
  recordCalls: true });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
const call = (method, ...args) => page.evaluate(([m, a]) => window.sov.call(m, ...a), [method, args]);
const sent = (method) => inPage(([m]) => window.__sent.filter((s) => s.method === m), method);
const lastSetBus = async () => (await sent('SetBus')).pop()?.args[0];
const shot = async (name) => shots && page.screenshot({ path: path.join(shots, `${name}.png`) });

const dialog = page.getByRole('dialog', { name: 'Network audio' });
const power = dialog.locator('button.net-power');
const row = dialog.getByTestId('send-0');
const openDialog = async () => {
  await page.getByTestId('net').click();
  await dialog.waitFor();
};
const closeDialog = async () => {
  await dialog.getByRole('button', { name: '✕' }).first().click();
  await dialog.waitFor({ state: 'detached' });
};
let ffmpeg = null;

try {
  await page.goto(h.url);
  await page.locator('.toolbar').waitFor();
  await waitUntil(async () => (await state()).buses.length === 1, 'bus 0 in the page');
  await waitUntil(() => page.getByTestId('net').isEnabled(), 'the network button offered');

  await check('the dialog opens with network audio off and shows only the switch', async () => {
    // From the click to the first frame drawn with the dialog.
    const ms = await inPage(() => new Promise((resolve) => {
      const t0 = performance.now();
      document.querySelector('[data-testid="net"]').click();
      const look = () => (document.querySelector('.net-dialog') ? requestAnimationFrame(() => resolve(performance.now() - t0))
        : requestAnimationFrame(look));
      look();
    }));
    console.log(`# dialog open: ${ms.toFixed(1)} ms from the click to the first frame with it`);
    await dialog.waitFor();
    assert.equal(await power.innerText(), 'Network audio: OFF');
    await dialog.getByText('Switch on to send outputs').waitFor();
    assert.equal(await row.count(), 0);
    assert.equal(await dialog.getByTestId('web-panel').count(), 0);
    await dialog.getByRole('heading', { name: 'Firewall' }).waitFor();
  });

  await check('switching on shows the sections; SEND, WEB and a typed name land in the bus record', async () => {
    await power.click();
    await dialog.getByRole('button', { name: 'Network audio: ON' }).waitFor();
    assert.equal(await call('NetEnabled'), true);
    await row.waitFor();
    await dialog.getByTestId('found').waitFor();
    await dialog.getByTestId('web-panel').waitFor();
    await dialog.getByRole('heading', { name: 'Senders in other networks' }).waitFor();
    assert.equal(await page.getByTestId('net').getAttribute('class'), 'icon lit');
    assert.equal(await row.locator('.send-out').innerText(), '(default output)');

    await row.getByRole('button', { name: '🌐 SEND' }).click();
    await row.getByRole('button', { name: '📱 WEB' }).click();
    const field = row.getByLabel('stream name');
    await field.fill(`  ${NAME}  `);
    await field.press('Enter');
    const bus = await waitUntil(async () => {
      const b = (await state()).buses[0];
      return b.netOut && b.webOut && b.netName === NAME && b;
    }, 'the bus record');
    assert.equal(bus.deviceId, '', 'SEND keeps the bus on its sound card');
    assert.equal(await field.inputValue(), NAME);
    const engineBus = await waitUntil(async () => {
      const b = await lastSetBus();
      return b?.netName === NAME && b.netOut && b.webOut && b;
    }, 'the whole record sent');
    assert.equal(engineBus.deviceId, '');
    assert.equal(engineBus.netMulticast, false);
  });

  await check('the sender announces the typed name and its row shows where it sends', async () => {
    const out = await waitUntil(async () => (await call('NetOutputs'))?.find((o) => o.bus === 0 && o.name === NAME),
      'NetOutputs lists bus 0 by its name');
    assert.equal(out.direct, true);
    const addr = row.locator('.send-status .dest');
    const packets = row.locator('.send-status .packets');
    // Direct mode sends only to receivers that ask: none here, so no packets.
    await waitUntil(async () => (await addr.innerText()) === `0 receivers · ${out.addr}` &&
      (await packets.innerText()) === '↑0', 'the direct status in the row', 8000).catch(async (e) => {
      throw new Error(`${e.message}: "${await row.locator('.send-status').innerText()}"`);
    });
    assert.equal(await row.getByLabel('stream name').getAttribute('placeholder'), NAME);
  });

  if (multicastRoute) {
    await check('our own sending bus appears among the found streams as this computer', async () => {
      const entry = dialog.getByTestId('found').locator('li', { hasText: `🌐 ${NAME} (this computer)` });
      await entry.waitFor({ timeout: 12000 });
      assert.match(await entry.locator('.found-detail').innerText(), /^Direct · \S+:\d+ · 48 kHz · 2 ch · \d+ bit$/);
    });

    await check('an ffmpeg sender announced by SAP appears in the found list', async () => {
      const title = `ffmpeg ${tag}`;
      const rtpPort = await freePort();
      ffmpeg = spawn('ffmpeg', ['-nostdin', '-loglevel', 'error', '-re', '-f', 'lavfi', '-i',
        'sine=frequency=1000:sample_rate=48000', '-ac', '2', '-c:a', 'pcm_s24be', '-metadata', `title=${title}`, '-f', 'sap',
        `sap://239.69.77.${50 + (process.pid % 150)}:${rtpPort}?announce_addr=239.255.255.255&announce_port=9875&ttl=1`],
      { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      ffmpeg.stderr.on('data', (d) => (err += d));
      const entry = dialog.getByTestId('found').locator('li', { hasText: `🌐 ${title}` });
      await entry.waitFor({ timeout: 15000 }).catch((e) => {
        throw new Error(`${e.message}\nffmpeg: ${err}`);
      });
      assert.match(await entry.locator('.found-detail').innerText(), new RegExp(`^Multicast · 239\\.69\\.77\\.\\d+:${rtpPort} · 48 kHz · 2 ch · 24 bit$`));
      await shot('network-dialog-chromium');
    });
  }

  await check('multicast: cancel keeps direct, Escape closes only the question, confirm switches the mode', async () => {
    const mode = row.getByLabel('send mode');
    const question = page.getByRole('dialog', { name: 'Switch to multicast?' });
    await mode.selectOption('multi');
    await question.waitFor();
    assert.equal(await question.getByRole('button', { name: 'Keep direct' }).evaluate((b) => b === document.activeElement), true,
      'cancel has the focus');
    await question.getByRole('button', { name: 'Keep direct' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await mode.inputValue(), 'direct');
    assert.equal((await state()).buses[0].netMulticast, false);

    await mode.selectOption('multi');
    await question.waitFor();
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    assert.equal(await dialog.isVisible(), true, 'the dialog stays');
    assert.equal(await mode.inputValue(), 'direct');

    await mode.selectOption('multi');
    await question.getByRole('button', { name: 'Use multicast' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await mode.inputValue(), 'multi');
    assert.equal((await state()).buses[0].netMulticast, true);
    assert.equal((await lastSetBus()).netMulticast, true);
    const out = await waitUntil(async () => (await call('NetOutputs'))?.find((o) => o.bus === 0 && !o.direct),
      'the sender goes multicast');
    await waitUntil(async () => (await row.locator('.send-status .dest').innerText()) === `${out.addr}:${out.port}`,
      'the group address in the row');

    await mode.selectOption('direct');
    assert.equal((await state()).buses[0].netMulticast, false, 'direct at once, without a question');
  });

  await check('listening settings persist across reopening, and the player link opens with the code', async () => {
    const port = await freePort();
    const panel = dialog.getByTestId('web-panel');
    const portField = panel.getByTestId('web-port');
    const codeField = panel.getByTestId('web-code');
    await portField.fill('80');
    await portField.press('Enter');
    assert.equal(await portField.inputValue(), '8090', 'a privileged port is not taken');
    await portField.fill(String(port));
    await portField.press('Enter');
    await codeField.fill(' a b ');
    await codeField.press('Enter');
    await waitUntil(async () => (await codeField.inputValue()) === 'a b', 'the code kept as answered');
    assert.deepEqual(await call('WebSettings'), { port, code: 'a b' });
    await closeDialog();
    await openDialog();
    await waitUntil(async () => (await portField.inputValue()) === String(port) && (await codeField.inputValue()) === 'a b',
      'the fields after reopening');

    const web = panel.getByTestId('web-0');
    await web.getByText('Live 0 · Radio 0').waitFor();
    if (!lanAddress) {
      assert.deepEqual(await web.locator('.web-link .addr').allInnerTexts(), ['…', '…']);
      return;
    }
    const link = web.locator('.web-link a').first();
    await link.waitFor({ timeout: 8000 });
    const href = await link.getAttribute('href');
    assert.match(href, new RegExp(`^http://[\\d.]+:${port}/b/1/\\?k=a%20b$`));
    assert.equal(await web.locator('.web-link a').nth(1).getAttribute('href'), href.replace('/?k=', '/radio.mp3?k='));
    const [player] = await Promise.all([h.context.waitForEvent('page'), link.click()]);
    await player.getByRole('heading', { name: NAME }).waitFor({ timeout: 10000 });
    assert.equal(player.url(), href);
    await player.close();

    await web.getByRole('button', { name: 'QR' }).first().click();
    const qr = page.getByRole('dialog', { name: 'QR' });
    await qr.waitFor();
    assert.match(await qr.locator('img').getAttribute('src'), /^data:image\/png;base64,/);
    assert.equal(await qr.locator('code').innerText(), href);
    await page.keyboard.press('Escape');
    await qr.waitFor({ state: 'detached' });
    assert.equal(await dialog.isVisible(), true, 'Escape closed only the pop-up');
  });

  await check('the listening status is asked every 1.5 s while the panel is open, and no more once closed', async () => {
    const before = (await sent('WebStatus')).length;
    await new Promise((r) => setTimeout(r, 3200));
    const during = (await sent('WebStatus')).length - before;
    assert.ok(during >= 1 && during <= 3, `${during} asks in 3.2 s`);
    await closeDialog();
    const closed = (await sent('WebStatus')).length;
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal((await sent('WebStatus')).length, closed);
    console.log(`# WebStatus asked ${during} times in 3.2 s while open, 0 in 2 s after closing`);
    await openDialog();
  });

  await check('peers apply as a list and come back from the application', async () => {
    const text = dialog.getByRole('textbox', { name: 'Senders in other networks' });
    const apply = dialog.getByRole('button', { name: 'Apply' });
    assert.equal(await apply.isDisabled(), true);
    await text.fill('10.0.0.2, host-b;;\n');
    assert.equal(await apply.isDisabled(), false);
    await apply.click();
    await waitUntil(async () => (await text.inputValue()) === '10.0.0.2\nhost-b', 'the answered list');
    assert.equal(await apply.isDisabled(), true);
    assert.deepEqual((await sent('SetNetPeers')).pop().args[0], ['10.0.0.2', 'host-b']);
    assert.deepEqual(await call('NetPeers'), ['10.0.0.2', 'host-b']);
    await closeDialog();
    await openDialog();
    await waitUntil(async () => (await text.inputValue()) === '10.0.0.2\nhost-b', 'the list after reopening');
  });

  await check('the keep-awake check box sends its choice and shows the answer', async () => {
    const box = dialog.getByRole('checkbox', { name: /Keep awake while network audio runs/ });
    assert.equal(await box.isChecked(), true);
    await box.click(); // the box follows the application's answer
    await waitUntil(async () => (await state()).awake.auto === false, 'the answered state');
    assert.equal((await call('GetAwake')).auto, false);
    await box.click();
    await waitUntil(async () => (await state()).awake.auto === true, 'on again');
  });

  await check('switching off hides every section at once; the buses keep their sending', async () => {
    await power.click();
    await dialog.getByRole('button', { name: 'Network audio: OFF' }).waitFor();
    assert.equal(await row.count(), 0);
    assert.equal(await dialog.getByTestId('found').count(), 0);
    assert.equal(await dialog.getByTestId('web-panel').count(), 0);
    assert.equal(await dialog.getByRole('heading', { name: 'Senders in other networks' }).count(), 0);
    assert.equal(await call('NetEnabled'), false);
    // A network poll under way when the switch went off may still bring
    // streams; the next one clears them.
    const s = await waitUntil(async () => (await state()).netStreams.length === 0 && state(), 'the found streams cleared', 5000);
    const b = s.buses[0];
    assert.deepEqual([b.netOut, b.webOut, b.netName], [true, true, NAME]);
    await power.click();
    await row.waitFor();
    assert.equal(await row.getByLabel('stream name').inputValue(), NAME);
    assert.equal(await row.getByRole('button', { name: '🌐 SEND' }).getAttribute('aria-pressed'), 'true');
  });

  await check('on a narrow window the dialog still fits its width', async () => {
    await page.setViewportSize({ width: 560, height: 760 });
    const wide = await inPage(() => {
      const body = document.querySelector('.net-dialog .modal-body');
      return body.scrollWidth - body.clientWidth;
    });
    await shot('network-dialog-narrow');
    await page.setViewportSize({ width: 1100, height: 820 });
    assert.equal(wide, 0, 'no sideways scrolling');
  });

  await check('Escape and the backdrop close the dialog', async () => {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await openDialog();
    await page.mouse.click(5, 400);
    await dialog.waitFor({ state: 'detached' });
  });

  await check('no page errors', async () => assert.deepEqual(h.problems, []));
} finally {
  ffmpeg?.kill();
  await h.finish();
}
