// The shortcuts and remote-control dialog in headless Chromium against the
// real application: a recorded shortcut registered with the test display,
// the remote control moved to another port (and a busy one refused), and a
// Companion file saved whose every address the remote control answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { acceptedAgreement, freePort, startHarness, waitUntil } from './harness.mjs';

if (!process.env.PULSE_SERVER || !process.env.DISPLAY) {
  console.log('skip: no test sound server or display (scripts/testenv.sh)');
  process.exit(77);
}

const shots = process.env.SORV_SCREENSHOTS;
if (shots) fs.mkdirSync(shots, { recursive: true });

// A server holding a port.
const holder = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => resolve(s));
});
const busyPort = holder.address().port;

const h = await startHarness({ name: 'dialogs', viewport: { width: 1100, height: 760 }, init: acceptedAgreement });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
const shot = async (name) => shots && page.screenshot({ path: path.join(shots, `${name}.png`) });
const dialog = page.getByRole('dialog', { name: 'Shortcuts & remote control' });
const field = (target, action) => dialog.locator(`tr[data-target="${target}"] td[data-action="${action}"]`);

try {
  await page.goto(h.url);
  await page.locator('.toolbar').waitFor();
  await waitUntil(async () => (await state()).buses.length === 1, 'bus 0 in the page');
  await page.getByRole('button', { name: '+ INPUT' }).click();
  const ch = page.locator('[data-testid^="ch-"]').first();
  await ch.waitFor();
  await ch.locator('.strip-name').dblclick();
  await ch.locator('input.strip-name').fill('Mic 1');
  await page.keyboard.press('Enter');
  await waitUntil(async () => (await state()).channels[0]?.name === 'Mic 1', 'the channel named');
  const chId = (await state()).channels[0].id;

  await check('Escape in the rename field cancels the new name', async () => {
    await ch.locator('.strip-name').dblclick();
    await ch.locator('input.strip-name').fill('Oops');
    await page.keyboard.press('Escape');
    await ch.locator('input.strip-name').waitFor({ state: 'detached' });
    await page.waitForTimeout(200);
    assert.equal((await state()).channels[0].name, 'Mic 1');
    assert.equal(await ch.locator('.strip-name').innerText(), 'Mic 1');
  });

  await check('a recorded shortcut is stored as its key codes and registered with the display', async () => {
    await page.getByTestId('keys').click();
    await dialog.waitFor();
    await dialog.getByRole('tab', { name: 'Shortcuts' }).click();
    const mute = field(`ch:${chId}`, 'mute');
    await mute.locator('button.shortcut').click();
    await mute.getByText('Press keys…').waitFor();
    await page.keyboard.press('Shift+KeyA');
    await mute.getByText('Add Ctrl or Alt to the combination').waitFor();
    await page.keyboard.press('Escape'); // cancels the recording, not the dialog
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await mute.locator('button.shortcut').innerText(), '—');

    await mute.locator('button.shortcut').click();
    await page.keyboard.press('Control+Alt+Shift+KeyM');
    await mute.getByText('Ctrl+Alt+Shift+M').waitFor();
    const s = await waitUntil(async () => {
      const st = await state();
      return st.hotkeyStatus.length === 1 && st.hotkeyStatus[0].ok && st;
    }, 'the binding registered').catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify((await state()).hotkeyStatus)}`);
    });
    assert.deepEqual(s.hotkeys, [{ target: `ch:${chId}`, action: 'mute', keys: 'Ctrl+Alt+Shift+KeyM' }]);
  });

  await check('the same combination on a second field reads as already used; Backspace clears it', async () => {
    const down = field('bus:0', 'down');
    await down.locator('button.shortcut').click();
    await page.keyboard.press('Control+Alt+Shift+KeyM');
    await down.getByText('Already used in Sorvane X').waitFor();
    await field('bus:0', 'up').locator('button.shortcut').click();
    await page.keyboard.press('Control+Alt+NumpadAdd');
    await field('bus:0', 'up').getByText('Ctrl+Alt+Num +').waitFor();
    await shot('dialog-shortcuts');
    await down.locator('button.shortcut').click();
    await page.keyboard.press('Backspace');
    await waitUntil(async () => (await state()).hotkeys.length === 2, 'the duplicate removed');
    await waitUntil(async () => (await state()).hotkeyStatus.every((st) => st.ok), 'both registered');
  });

  await check('recording Ctrl+S or Ctrl+Shift+S records the combination and saves nothing', async () => {
    const dialogs = () => inPage(() => window.sov.call('FileDialogs'));
    const before = (await dialogs()).length;
    for (const [press, shown] of [['Control+KeyS', 'Ctrl+S'], ['Control+Shift+KeyS', 'Ctrl+Shift+S']]) {
      const up = field('bus:0', 'up');
      await up.locator('button.shortcut').click();
      await up.getByText('Press keys…').waitFor();
      await page.keyboard.press(press);
      await up.getByText(shown, { exact: true }).waitFor();
    }
    await page.waitForTimeout(300);
    assert.equal((await dialogs()).length, before);
    assert.equal(await dialog.isVisible(), true);
    await field('bus:0', 'up').locator('button.shortcut').click();
    await page.keyboard.press('Control+Alt+NumpadAdd');
    await field('bus:0', 'up').getByText('Ctrl+Alt+Num +').waitFor();
  });

  let port;
  await check('the remote control moves to a typed port and answers there; a busy port is reported', async () => {
    await dialog.getByRole('tab', { name: 'HTTP remote' }).click();
    const on = dialog.getByRole('checkbox', { name: 'HTTP remote control on' });
    if (!(await on.isChecked())) await on.click();
    await waitUntil(() => on.isChecked(), 'the remote control switched on');
    port = await freePort();
    const input = dialog.getByTestId('port');
    await input.fill(String(port));
    await input.press('Enter');
    const answer = await waitUntil(
      () => fetch(`http://127.0.0.1:${port}/api/state`).then((r) => r.ok && r.json(), () => false),
      'the remote control on the new port',
    );
    assert.ok(answer && typeof answer === 'object');
    await dialog.locator('.examples').getByText(`http://127.0.0.1:${port}/api/ch/Mic%201/mute`, { exact: true }).waitFor();

    await input.fill('70000');
    await input.press('Enter');
    assert.equal(await input.inputValue(), String(port)); // not sent, the stored port back
    await input.fill(String(busyPort));
    await input.press('Enter');
    await dialog.getByText(`Port ${busyPort} is in use — choose another one.`).waitFor();
    await shot('dialog-http');
    await input.fill(String(port));
    await input.press('Enter');
    await waitUntil(async () => !(await dialog.getByTestId('busy').count()), 'the error gone');
  });

  await check('the Companion file is JSON whose every address the remote control answers', async () => {
    await dialog.getByRole('tab', { name: 'Companion' }).click();
    await dialog.locator('.comp-grid').waitFor();
    await shot('dialog-companion');
    const file = path.join(h.tmp, 'mixer.companionconfig');
    await inPage(([f]) => window.sov.call('QueueFileAnswer', f), file);
    await dialog.getByTestId('export').click();
    await dialog.getByText('Saved: mixer.companionconfig').waitFor();
    const config = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(config.version, 7);
    const urls = new Set();
    JSON.stringify(config, (k, v) => (k === 'url' && urls.add(v), v));
    assert.ok(urls.has(`http://127.0.0.1:${port}/api/ch/Mic%201/mute`), [...urls].join('\n'));
    assert.ok(urls.has(`http://127.0.0.1:${port}/api/img/bus/1.png`), [...urls].join('\n'));
    for (const u of urls) {
      const r = await fetch(u);
      assert.equal(r.status, 200, u);
    }
    assert.ok(!fs.readFileSync(file, 'utf8').includes('_preview'));
  });

  await check('a talkback chip marks the channel, and its key turns into a hold-to-talk key', async () => {
    await dialog.locator('.chips').getByRole('button', { name: 'Mic 1' }).click();
    await waitUntil(async () => (await state()).channels[0].talkback === true, 'talkback in the page');
    await dialog.locator('.chips').getByRole('button', { name: '🎙 Mic 1' }).waitFor();
    await dialog.locator('.comp-grid [data-kind="talk"]').getByText('TALK').waitFor();
    await shot('dialog-companion-talk');
    await inPage(() => document.documentElement.setAttribute('data-theme', 'light'));
    await dialog.getByRole('tab', { name: 'Shortcuts' }).click();
    await shot('dialog-shortcuts-light');
    await inPage(() => document.documentElement.removeAttribute('data-theme'));
  });

  await check('Escape closes the dialog', async () => {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  holder.close();
  await h.finish();
}
