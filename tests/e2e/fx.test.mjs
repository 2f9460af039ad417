// Effect chains in headless Chromium against the real application with the
// test plug-ins: a gain plug-in loaded from a channel strip and turned down
// in the parameter dialog is heard on the sink, its editor opens as a window
// on the test display, removing a slot moves the next one up, and the
// Airwindows stand-in on a bus switches algorithms from the picker (its
// output level follows the algorithm's first parameter).
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { acceptedAgreement, byTip, startHarness, tipOf, waitUntil } from './harness.mjs';
import { playTone, settledLevel } from './strips_audio.mjs';

if (!process.env.PULSE_SERVER || !process.env.DISPLAY || !process.env.CLAP_PATH) {
  console.log('skip: no test sound server, display or test plug-ins (scripts/testenv.sh)');
  process.exit(77);
}

const TONE_DB = 20 * Math.log10(0.1 / Math.SQRT2); // RMS of the 0.1 sine
const HALF_DB = 20 * Math.log10(0.5);
const TOL = 0.2;
const SINK = 'sov_f32.monitor';
const near = (got, want, what) =>
  assert.ok(Math.abs(got - want) <= TOL, `${what}: ${got.toFixed(2)} dB, expected ${want.toFixed(2)} ± ${TOL}`);

const shots = process.env.SORV_SCREENSHOTS;
if (shots) fs.mkdirSync(shots, { recursive: true });

// X11 windows whose title is exactly `title` (xdotool answers 1 for none).
const sh = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();
function windowsNamed(title) {
  let ids;
  try {
    ids = sh('xdotool', 'search', '--name', title.split(' ')[0]).split('\n');
  } catch {
    return [];
  }
  return ids.filter((id) => {
    try {
      return sh('xdotool', 'getwindowname', id) === title;
    } catch {
      return false; // gone meanwhile
    }
  });
}
const windowSize = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return [Number(/Width: (\d+)/.exec(info)[1]), Number(/Height: (\d+)/.exec(info)[1])];
};

const stopTone = playTone('sov_null_b'); // heard through "Remap Input", the default source
const h = await startHarness({ name: 'fx', viewport: { width: 1200, height: 900 }, init: acceptedAgreement });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
const call = (op, ...args) => inPage(([o, a]) => window.sov.call(o, ...a), op, args);
const dialog = page.getByRole('dialog');
const slot = (strip, i) => strip.locator('.fx-slot').nth(i);
const shownIn = (s) => s.locator('select option:checked').textContent();
const GAIN = 'Test Gain — Sorv Tests';
const NOOP = 'Test Noop — Sorv Tests';

try {
  await page.goto(h.url);
  const bus0 = page.getByTestId('bus-0');
  await bus0.waitFor({ timeout: 15000 });
  await waitUntil(async () => (await state()).plugins.length > 0, 'the plug-in list');
  await bus0.getByLabel('output').selectOption({ label: 'Float Output' });
  await page.getByRole('button', { name: '+ INPUT' }).click();
  const ch = page.locator('[data-testid^="ch-"]').first();
  await ch.waitFor();
  const { id: chId, name: chName } = (await state()).channels[0];
  const engineSlot = (i) => call('GetEffectParams', 'ch', chId, i);
  near(await settledLevel(SINK), TONE_DB, 'the tone without effects');

  await check('the gain plug-in appended from the strip, turned down to 0.5, plays 6 dB lower', async () => {
    await byTip(ch, 'Add an effect at the end of the chain').selectOption({ label: GAIN });
    await waitUntil(async () => (await shownIn(slot(ch, 0))) === GAIN, 'the gain plug-in in slot 1');
    near(await settledLevel(SINK), TONE_DB, 'gain at its default 1');
    await slot(ch, 0).getByRole('button', { name: 'PARAMS' }).click();
    await dialog.getByRole('heading', { name: `${chName} — FX 1 — Test Gain` }).waitFor();
    // The plug-in's own texts; hidden and read-only parameters are left out.
    const names = await dialog.locator('.param-name').allTextContents();
    assert.deepEqual(names, ['Gain', 'Mode', 'Bypass', 'Phase', 'NoValue', 'NoText', 'Mod']);
    assert.deepEqual(await dialog.locator('.param-value').allTextContents(),
      ['Gain=1.000', 'Clean', 'Bypass=0.000', 'Phase=90.000', 'NoValue=0.000', '0.250', 'Mod=0.000']);
    assert.equal(await tipOf(dialog.getByText('Gain', { exact: true })), 'Main');
    await dialog.getByRole('slider', { name: 'Gain' }).fill('0.5');
    await dialog.getByText('Gain=0.500').waitFor();
    await dialog.getByRole('slider', { name: 'Mode' }).fill('2');
    await dialog.getByText('Hot').waitFor();
    near(await settledLevel(SINK), TONE_DB + HALF_DB, 'gain 0.5');
    const params = await waitUntil(async () => (await state()).channels[0].fxChain[0]?.params, 'params kept in the record');
    assert.deepEqual({ ...params }, { 1: 0.5, 2: 2 });
    await dialog.getByRole('button', { name: 'close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  const title = `Test Gain — ${chName}`;
  await check('GUI opens the plug-in\'s own window on the display, once', async () => {
    const gui = slot(ch, 0).getByRole('button', { name: 'GUI' });
    await gui.click();
    const ids = await waitUntil(() => windowsNamed(title).length > 0 && windowsNamed(title), `window "${title}"`);
    assert.deepEqual(windowSize(ids[0]), [640, 480]);
    await gui.click();
    await page.waitForTimeout(300);
    assert.deepEqual(windowsNamed(title), ids, 'a second click raises the same window');
  });

  await check('removing slot 1 of two moves slot 2 up in the page and the engine; its editor closes', async () => {
    await byTip(ch, 'Add an effect at the end of the chain').selectOption({ label: NOOP });
    await slot(ch, 1).waitFor();
    assert.equal(await slot(ch, 1).getByRole('button', { name: 'GUI' }).count(), 0, 'no editor, no GUI button');
    await slot(ch, 1).getByRole('button', { name: 'PARAMS' }).click();
    await dialog.getByText('This plug-in has no parameters.').waitFor();
    await page.mouse.click(5, 890); // the backdrop closes the dialog
    await dialog.waitFor({ state: 'detached' });
    await byTip(slot(ch, 0), 'Effect slot 1').selectOption({ label: '— none (remove) —' });
    await waitUntil(async () => (await ch.locator('.fx-slot').count()) === 1, 'one slot left');
    assert.equal(await shownIn(slot(ch, 0)), NOOP);
    assert.deepEqual(await engineSlot(0), []);
    assert.equal(await engineSlot(1), null);
    await waitUntil(() => windowsNamed(title).length === 0, 'the editor window gone');
    near(await settledLevel(SINK), TONE_DB, 'gain plug-in removed');
    assert.deepEqual((await state()).channels[0].fxChain.map((s) => s.id), ['sorv.test.noop']);
  });

  await check('choosing a plug-in in a slot replaces it; the empty append entry does nothing', async () => {
    await byTip(slot(ch, 0), 'Effect slot 1').selectOption({ label: GAIN });
    await slot(ch, 0).getByRole('button', { name: 'PARAMS' }).waitFor();
    await waitUntil(async () => (await engineSlot(0))?.length === 7, 'the gain plug-in in slot 1');
    await byTip(ch, 'Add an effect at the end of the chain').selectOption({ label: '+ Another effect' });
    assert.equal(await ch.locator('.fx-slot').count(), 1);
    near(await settledLevel(SINK), TONE_DB, 'a new gain plug-in starts at 1');
  });

  await check('the effect-pack entry follows whether the application can install it', async () => {
    const offered = (await call('Operations')).includes('InstallFXPack');
    const entry = byTip(ch, 'Add an effect at the end of the chain').locator('option[value="__install__"]');
    assert.equal(await entry.textContent(), '⤓ Install free effect pack…');
    assert.equal(await entry.isDisabled(), !offered);
  });

  const picker = dialog.locator('.algo-picker');
  const algo = picker.getByLabel('Algorithm');
  const category = byTip(picker, 'Category');
  await check('the Airwindows picker on a bus switches the algorithm the stand-in plays', async () => {
    await byTip(bus0, 'Add an effect at the end of the chain').selectOption({ label: 'Airwindows Consolidated Stand-in — Sorv Tests' });
    await slot(bus0, 0).getByRole('button', { name: 'PARAMS' }).click();
    await dialog.getByRole('heading', { name: 'Bus 1 — FX 1 — Airwindows Consolidated Stand-in' }).waitFor();
    await waitUntil(async () => (await algo.inputValue()) === 'PurestGain', 'the current algorithm selected');
    assert.deepEqual(await dialog.locator('.param-name').allTextContents(), ['PurestGain 0', 'PurestGain 1']);
    near(await settledLevel(SINK), TONE_DB + HALF_DB, 'PurestGain (0.5)');
    assert.equal(await category.inputValue(), 'Utility');
    await category.selectOption('Consoles');
    await algo.selectOption('Console7Buss');
    await dialog.getByText('Console7Buss 0').waitFor();
    near(await settledLevel(SINK), TONE_DB, 'Console7Buss (1)');
    assert.equal(await call('AirwindowsAlgorithm', 'bus', 0, 0), 'Console7Buss');
  });

  await check('an algorithm the plug-in refuses leaves the current one', async () => {
    await category.selectOption('Ambience');
    await algo.selectOption('ADT');
    await page.waitForTimeout(500);
    assert.equal(await algo.locator('option').first().textContent(), 'Console7Buss →');
    assert.equal(await call('AirwindowsAlgorithm', 'bus', 0, 0), 'Console7Buss');
  });

  await check('searching lists the matching names; the current one is offered first when not among them', async () => {
    await picker.getByPlaceholder('Search…').fill('  TREMO ');
    assert.deepEqual(await algo.locator('option').allTextContents(),
      ['Console7Buss →', 'Tremolo (Effects)', 'TremoSquare (Effects)']);
    await algo.selectOption('Tremolo');
    await dialog.getByText('Tremolo 2').waitFor();
    near(await settledLevel(SINK), TONE_DB + 20 * Math.log10(0.25), 'Tremolo (0.25)');
    assert.equal(await algo.inputValue(), 'Tremolo');
  });

  await check('chain, parameter dialog and picker in both themes (screenshots)', async () => {
    if (!shots) return;
    await picker.getByPlaceholder('Search…').fill('console');
    for (const theme of ['dark', 'light']) {
      await inPage(([th]) => document.documentElement.setAttribute('data-theme', th), theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `fx-picker-chromium-${theme}.png`) });
    }
    await dialog.getByRole('button', { name: 'close' }).click();
    await slot(ch, 0).getByRole('button', { name: 'PARAMS' }).click();
    await dialog.getByText('Gain=1.000').waitFor();
    for (const theme of ['dark', 'light']) {
      await inPage(([th]) => document.documentElement.setAttribute('data-theme', th), theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `fx-params-chromium-${theme}.png`) });
    }
    await dialog.getByRole('button', { name: 'close' }).click();
    for (const theme of ['dark', 'light']) {
      await inPage(([th]) => document.documentElement.setAttribute('data-theme', th), theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `fx-chain-chromium-${theme}.png`) });
    }
  });

  await check('the page ran without errors', async () => assert.deepEqual(h.problems, []));
} finally {
  stopTone();
}
await h.finish();
