// The page's frame in headless Chromium against the real application on the
// private sound server: the agreement gate, the start sequence (bus 0), the
// meters with a real tone, every toolbar and status-bar item, the splitter,
// the mini mixer and quitting from the gate.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { byTip, startHarness, tipOf, waitUntil } from './harness.mjs';
import { playTone, settledLevel } from './strips_audio.mjs';

// The segments of a meter canvas read from its pixels, bottom first, down
// the column at CSS x `at`: "off", or "on"/"hold" and the nearest of the
// theme's meter colours. Segments are the runs of drawn pixels between the
// one-pixel gaps.
function readSegments(el, at) {
  const style = getComputedStyle(el);
  const probe = document.createElement('canvas').getContext('2d');
  const rgb = (css) => {
    probe.clearRect(0, 0, 1, 1);
    probe.fillStyle = css;
    probe.fillRect(0, 0, 1, 1);
    return [...probe.getImageData(0, 0, 1, 1).data].slice(0, 3);
  };
  const colours = ['green', 'yellow', 'red'].map((n) => [n, rgb(style.getPropertyValue(`--${n}`).trim())]);
  const x = Math.round(at * (el.width / el.clientWidth));
  const px = el.getContext('2d').getImageData(x, 0, 1, el.height).data;
  const runs = [];
  let start = -1;
  for (let y = el.height - 1; y >= -1; y--) {
    const drawn = y >= 0 && px[y * 4 + 3] > 0;
    if (drawn && start < 0) start = y;
    if (!drawn && start >= 0) {
      runs.push(Math.round((start + y + 1) / 2));
      start = -1;
    }
  }
  return runs.map((y) => {
    const [r, g, b, a] = px.slice(y * 4, y * 4 + 4);
    if (a < 64) return 'off';
    const near = colours.map(([n, c]) => [n, Math.abs(c[0] - r) + Math.abs(c[1] - g) + Math.abs(c[2] - b)])
      .sort((p, q) => p[1] - q[1])[0][0];
    return `${a < 220 ? 'hold' : 'on'} ${near}`;
  });
}

// The page's own words in the strips' selects and buttons that need more
// room than the control has (device names are the user's and not checked),
// and items of the toolbar and the status bar that are cut or pushed out of
// the window (the status message shows whole above the bar when cut).
function overflowing() {
  const ctx = document.createElement('canvas').getContext('2d');
  const out = [];
  for (const bar of document.querySelectorAll('.toolbar, .statusbar')) {
    const edge = bar.getBoundingClientRect().right;
    for (const el of bar.querySelectorAll(':scope > *, :scope > * > button, :scope > * > span')) {
      if (el.matches('.spacer, .status-slot, .status-slot *') || el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      if (r.right > edge + 0.5 || el.scrollWidth > el.clientWidth + 1) out.push(`${bar.className}: ${el.textContent.trim()}`);
    }
  }
  for (const el of document.querySelectorAll('.strip select, .strip button')) {
    if (el.offsetParent === null) continue;
    const select = el.tagName === 'SELECT';
    const opt = select ? el.selectedOptions[0] : null;
    if (select && !(opt && (opt.value === '' || opt.value === 'none' || opt.value.startsWith('__')))) continue;
    if (!select) {
      if (el.scrollWidth > el.clientWidth) out.push(el.textContent.trim());
      continue;
    }
    const cs = getComputedStyle(el);
    ctx.font = cs.font;
    // A select keeps room for its arrow (wider in the desktop web view).
    const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 30;
    if (ctx.measureText(opt.text).width > room) out.push(opt.text);
  }
  return out;
}

if (!process.env.PULSE_SERVER) {
  console.log('skip: no test sound server (scripts/testenv.sh)');
  process.exit(77);
}

const shots = process.env.SORV_SCREENSHOTS;
const h = await startHarness({ name: 'frame', viewport: { width: 1280, height: 760 } });
const { page, inPage, check } = h;
const state = () => inPage(() => window.sov.page.get());
const pick = (fn) => inPage(fn);
const button = (name) => page.getByRole('button', { name, exact: true });
const shot = async (name) => shots && page.screenshot({ path: path.join(shots, `${name}.png`) });
const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' });
if (shots) fs.mkdirSync(shots, { recursive: true });

try {
  await page.goto(h.url);

  await check('a first start shows only the agreement; I Agree waits for the end of the text', async () => {
    await page.getByTestId('eula').waitFor();
    assert.equal(await page.locator('.toolbar').count(), 0);
    assert.equal(await button('I Agree').isDisabled(), true);
    await page.locator('.gate-hint').waitFor();
    await shot('page-gate');
    await page.getByTestId('eula-text').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await waitUntil(() => button('I Agree').isEnabled(), 'I Agree enabled');
    await button('I Agree').click();
    await page.locator('.toolbar').waitFor();
    const stored = JSON.parse(await pick(() => localStorage.getItem('sov_eula_accepted')));
    assert.equal(stored.version, '1');
    assert.ok(Math.abs(Date.parse(stored.date) - Date.now()) < 60000, stored.date);
  });

  await check('the start builds bus 0 on the system default output, and it plays there', async () => {
    await waitUntil(async () => (await state()).buses.length === 1, 'bus 0 in the page');
    const [bus] = (await state()).buses;
    assert.deepEqual([bus.index, bus.deviceId, bus.label], [0, '', '']);
    const onDefault = () => JSON.parse(pactl('-f', 'json', 'list', 'sink-inputs'))
      .some((s) => String(s.properties?.['application.process.id']) === String(h.host.pid) &&
        JSON.parse(pactl('-f', 'json', 'list', 'sinks')).find((k) => k.index === s.sink)?.name === 'sov_null_a');
    await waitUntil(onDefault, 'a playback stream of the application on the default sink');
    await page.getByText('No input yet').waitFor();
    assert.equal(await page.getByTestId('state').innerText(), 'IDLE');
    assert.equal(await page.getByTestId('counts').innerText(), '0 inputs · 1 bus');
  });

  await check('controls whose operation this build lacks are disabled, the others work', async () => {
    const ops = new Set(await pick(() => window.sov.call('Operations')));
    assert.ok(ops.has('Levels') && ops.has('SetBus') && !ops.has('NoSuchOperation'));
    const table = [
      ['NEW', !ops.has('ClearMixer')],
      ['SAVE', !ops.has('SavePresetQuick')],
      ['SAVE AS…', !ops.has('SavePreset')],
      ['LOAD', !ops.has('LoadPreset')],
      ['⌨', !['SetHotkeys', 'SuspendHotkeys', 'GetControlInfo', 'SetControlSettings'].every((op) => ops.has(op))],
      ['🌐', !ops.has('SetNetEnabled')],
      ['☕', !ops.has('SetAwakeManual')],
      ['⟳', false],
    ];
    const got = [];
    for (const [name] of table) got.push([name, await button(name).isDisabled()]);
    assert.deepEqual(got, table);
  });

  await check('the version, the buffer select and its latency read-out', async () => {
    assert.equal(await page.getByTestId('version').innerText(), 'Sorvane X v1.42.054');
    for (const [frames, ms] of [[256, '5.3 ms'], [2048, '42.7 ms'], [512, '10.7 ms']]) {
      await page.getByTestId('buffer').selectOption(String(frames));
      assert.equal(await page.getByTestId('latency').innerText(), ms);
      await waitUntil(async () => (await pick(() => window.sov.call('GetAudioSettings'))).bufferFrames === frames,
        `engine at ${frames} frames`);
    }
  });

  let chId = 0;
  const stopTone = playTone('sov_null_b', { amp: 0.5 }); // heard through "Remap Input", the default source
  try {
    await check('a tone into a channel lights its meter and bus 0 in the right colours', async () => {
      const addInput = button('+ INPUT');
      if (await addInput.isEnabled()) {
        await addInput.click();
      } else {
        await inPage(async () => {
          const { page: p } = window.sov;
          const id = await p.call('AddChannel', { id: 0, name: 'CH 1', deviceId: '', busAssignments: [0], faderEnabled: true });
          p.setChannels([{ ...p.get().buses[0], id, name: 'CH 1', buses: [0], faderDB: 0, eqMode: 0, pfl: false }]);
        });
      }
      chId = await waitUntil(async () => (await state()).channels[0]?.id, 'a channel');
      assert.equal(await page.getByTestId('state').innerText(), 'ACTIVE');
      // RMS of a 0.5 sine: -9 dBFS, 17 of 20 segments.
      const segments = (id) => page.getByTestId(id).evaluate(readSegments, 7);
      const lit = async (id) => (await segments(id)).filter((st) => st.startsWith('on')).length;
      await waitUntil(async () => (await lit(`peak-ch-${chId}`)) === 17, 'channel meter at 17 segments', 15000);
      await waitUntil(async () => (await lit('peak-bus-0')) === 17, 'bus meter at 17 segments');
      const drawn = await segments(`peak-ch-${chId}`);
      assert.equal(drawn.length, 20);
      assert.deepEqual(drawn.slice(0, 17), [...Array(14).fill('on green'), ...Array(3).fill('on yellow')]);
      await shot('page-one-channel');
    });
    await check('the loudness meter reads the tone and marks it hot against the target', async () => {
      const lufs = page.locator(`[data-testid^="lufs-"]`);
      if (!(await pick(() => window.sov.page.get().operations.has('SetLoudness')))) return; // no meter in this build
      await page.locator('.meter-mode').first().getByRole('button', { name: 'LUFS', exact: true }).click();
      await lufs.first().waitFor();
      // A 0.5 sine at 1 kHz on both sides: about -6 LUFS, 12 LU above the -18 target.
      const readouts = () => lufs.first().locator('canvas').evaluate((el) => el.shown.readouts);
      const s = await waitUntil(async () => {
        const text = (await readouts()).s;
        return text !== '—' && Number(text);
      }, 'a short-term value', 8000);
      assert.ok(s > -10 && s < -2, `short-term ${s}`);
      assert.equal((await readouts()).sClass, 'hot');
      // The value is drawn in the target's "hot" colour: red pixels right of the bar.
      const red = await lufs.first().locator('canvas').evaluate((el) => {
        const { data } = el.getContext('2d').getImageData(26 * (el.width / el.clientWidth), 0, el.width / 2, 21);
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 200 && data[i] > 200 && data[i + 1] < 120) n++;
        return n;
      });
      assert.ok(red > 20, `${red} red pixels in the short-term value`);
      await shot('page-loudness');
      await page.locator('.meter-mode').first().getByRole('button', { name: 'PEAK', exact: true }).click();
      await page.locator(`[data-testid="peak-ch-${chId}"]`).waitFor();
    });
  } finally {
    stopTone();
  }

  await check('after the tone the hold stays at segment 17 while the meter falls, then falls too', async () => {
    const read = async () => {
      const up = await page.getByTestId(`peak-ch-${chId}`).evaluate(readSegments, 7);
      return { lit: up.filter((st) => st.startsWith('on')).length, hold: up.findIndex((st) => st.startsWith('hold')) };
    };
    // The meter releases at about 24 dB/s: 17 -> 13 segments well within the 1.5 s hold.
    const falling = await waitUntil(async () => { const r = await read(); return r.lit <= 13 && r; }, 'meter falling', 5000);
    assert.equal(falling.hold, 16);
    await waitUntil(async () => (await read()).hold === -1, 'hold gone', 6000);
  });

  await check('XRUN shows drops and underruns and goes after ResetXruns with the next answer', async () => {
    // The engine's own answers (every 100 ms) count none: the made-up counts
    // are given again until the button is pressed, so that a busy host's
    // late click still finds it.
    await inPage(() => {
      const inject = () => window.sov.page.onLevels({ ...window.sov.levelStore.get(), drops: 2, underruns: 1 });
      inject();
      const held = setInterval(inject, 5);
      const pressed = (e) => {
        if (!e.target.closest?.('[data-testid="xrun"]')) return;
        clearInterval(held);
        document.removeEventListener('pointerdown', pressed, true);
      };
      document.addEventListener('pointerdown', pressed, true);
    });
    assert.equal(await page.getByTestId('xrun').innerText(), 'XRUN 2/1 ⟲');
    await page.getByTestId('xrun').click();
    await page.getByTestId('xrun').waitFor({ state: 'detached' });
  });

  await check('a right click on a strip opens its menu at the pointer; Escape and a press outside close it', async () => {
    const strip = page.locator('[data-testid="inputs"] > *').first();
    const box = await strip.boundingBox();
    const menu = page.locator('.strip-menu');
    for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(600, 300)]) {
      await page.mouse.click(box.x + 4, box.y + box.height * 0.55, { button: 'right' });
      await menu.waitFor();
      const at = await menu.boundingBox();
      assert.ok(Math.abs(at.x - (box.x + 4)) <= 1 && Math.abs(at.y - (box.y + box.height * 0.55)) <= 1, JSON.stringify(at));
      await close();
      await menu.waitFor({ state: 'detached' });
    }
    // Not on its controls: a right click on a button opens nothing.
    await page.mouse.click(0, 0);
    await strip.getByRole('button', { name: 'MUTE', exact: true }).click({ button: 'right' });
    await page.waitForTimeout(100);
    assert.equal(await menu.count(), 0);
  });

  await check('PFL ✕ shows while a channel listens and ends its listening in the application', async () => {
    assert.equal(await button('PFL ✕').count(), 0);
    if (!(await pick(() => ['SetCue', 'SetChannelPFL', 'ClearPFL'].every((op) => window.sov.page.get().operations.has(op))))) {
      return; // no cue in this build
    }
    // The cue on "Float Output", a tone into the channel's source: the cue
    // plays it while the strip's PFL is on in the application.
    await page.getByTestId('cue').getByLabel('cue device').selectOption({ label: 'Float Output' });
    const stop = playTone('sov_null_b', { amp: 0.1 });
    try {
      // What bus 0 plays of the channel (fader at 0 dB) is what its PFL plays.
      const reference = await settledLevel('sov_null_a.monitor');
      await page.locator('[data-testid^="ch-"]').first().getByRole('button', { name: 'PFL', exact: true }).click();
      let heard = -120;
      await waitUntil(async () => Math.abs((heard = await settledLevel('sov_f32.monitor')) - reference) < 1,
        'the cue playing the channel', 15000).catch(() => {
        throw new Error(`the cue plays ${heard.toFixed(1)} dB of a channel bus 0 plays at ${reference.toFixed(1)} dB`);
      });
      await button('PFL ✕').click();
      await button('PFL ✕').waitFor({ state: 'detached' });
      assert.deepEqual((await state()).channels.map((c) => c.pfl), [false]);
      let after = 0;
      await waitUntil(async () => (after = await settledLevel('sov_f32.monitor')) < -80, 'the cue silent', 15000).catch(() => {
        throw new Error(`the cue still plays ${after.toFixed(1)} dB after PFL ✕`);
      });
    } finally {
      stop();
      await page.getByTestId('cue').getByLabel('cue device').selectOption({ label: '(cue off)' });
    }
  });

  await check('⟳ reloads the device lists at once', async () => {
    const name = `sovt_frame_${process.pid}`;
    const mod = pactl('load-module', 'module-null-sink', `sink_name=${name}`,
      `sink_properties=device.description=FrameRefresh${process.pid}`).trim();
    try {
      await button('⟳').click();
      await waitUntil(async () => (await state()).outputs.some((d) => d.name === `FrameRefresh${process.pid}`),
        'the new sink in the list', 1500);
    } finally {
      pactl('unload-module', mod);
    }
  });

  await check('the theme button switches the palette, stores it and survives a reload', async () => {
    const strips = async () => {
      const st = await state();
      return JSON.stringify([st.channels.map((c) => [c.id, c.name]), st.buses.map((b) => b.index)]);
    };
    const running = await strips();
    const bg = () => pick(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await page.getByTestId('theme').innerText(), '☀');
    assert.equal(await bg(), 'rgb(31, 31, 33)');
    await page.getByTestId('theme').click();
    assert.equal(await bg(), 'rgb(228, 228, 232)');
    assert.equal(await pick(() => localStorage.getItem('sov_theme')), 'light');
    await page.reload();
    await page.getByTestId('theme').waitFor();
    // The reloaded page takes over the running mixer rather than starting afresh.
    await waitUntil(async () => (await strips()) === running, 'the running mixer after the reload');
    assert.equal(await page.getByTestId('theme').innerText(), '☾');
    assert.equal(await pick(() => document.documentElement.getAttribute('data-theme')), 'light');
    await shot('page-light');
    await page.getByTestId('theme').click();
    assert.equal(await bg(), 'rgb(31, 31, 33)');
  });

  const chooseLanguage = async (code) => {
    await page.getByTestId('lang').click();
    await page.locator(`[role=option][lang=${code}]`).click();
  };

  await check('the language select redraws the page, remembers the choice and tells the application', async () => {
    await chooseLanguage('de');
    assert.equal(await page.getByTestId('counts').innerText(), '1 Eingang · 1 Bus');
    assert.equal(await page.locator('.lang').innerText(), 'Deutsch');
    assert.equal(await tipOf(button('⌨')), 'Shortcuts & Fernsteuerung');
    assert.equal(await pick(() => localStorage.getItem('sov_lang')), 'de');
    const langFile = path.join(h.tmp, 'config', 'SorvaneX', 'lang.txt');
    await waitUntil(() => fs.existsSync(langFile) && fs.readFileSync(langFile, 'utf8') === 'de', 'lang.txt holds de');
    await chooseLanguage('en');
    assert.equal(await page.getByTestId('counts').innerText(), '1 input · 1 bus');
  });

  // The viewport takes the size the application gave the window, once it
  // has settled, as the desktop's window does.
  const windowSize = async () => (await pick(() => window.sov.call('WindowState'))).size;
  const followWindow = async () => {
    let last = '';
    const size = await waitUntil(async () => {
      await page.waitForTimeout(250);
      const now = JSON.stringify(await windowSize());
      const settled = now === last;
      last = now;
      return settled && JSON.parse(now);
    }, 'the window size settled');
    await page.setViewportSize({ width: size[0], height: size[1] });
    return size;
  };

  await check('in every language the strips\' own words fit their controls, nothing in the toolbar and the status bar is cut in the fitted window, and the language list fits', async () => {
    await page.getByTestId('lang').click();
    const codes = await page.locator('[role=option]').evaluateAll((els) => els.map((e) => e.lang));
    assert.equal(codes.length, 16);
    const cut = [];
    for (const code of codes) {
      const list = await page.getByRole('listbox').boundingBox();
      const view = page.viewportSize();
      if (list.y < 0 || list.y + list.height > view.height) cut.push(`${code}: the language list leaves the window`);
      await page.locator(`[role=option][lang=${code}]`).click();
      await followWindow();
      cut.push(...(await pick(overflowing)).map((text) => `${code}: ${text}`));
      await page.getByTestId('lang').click();
    }
    await page.locator('[role=option][lang=en]').click();
    await page.setViewportSize({ width: 1280, height: 760 });
    assert.deepEqual(cut, []);
  });

  await check('after strips are removed the window narrows, and neither the bars nor the mixer show a gap or a cut', async () => {
    const add = button('+ INPUT');
    if (!(await add.isEnabled())) return; // the presets module is not in this build
    const inputs = page.locator('[data-testid^="ch-"]');
    for (let n = 2; n <= 4; n++) {
      await add.click();
      await waitUntil(async () => (await state()).channels.length === n, `${n} inputs`);
    }
    const wide = await followWindow();
    // The XRUN counter shows meanwhile (the engine's own answers count none).
    await inPage(() => {
      window.__xrun = setInterval(() => window.sov.page.onLevels({ ...window.sov.levelStore.get(), drops: 12, underruns: 3 }), 5);
    });
    await page.getByTestId('xrun').waitFor();
    const widths = [];
    for (let n = 3; n >= 1; n--) {
      await byTip(inputs.last(), 'Remove input').click();
      await waitUntil(async () => (await state()).channels.length === n, `${n} inputs`);
      widths.push((await followWindow())[0]);
    }
    assert.ok(widths[2] < wide[0], `narrower: ${wide[0]} -> ${widths.join(' -> ')}`);
    const cut = [];
    for (const code of ['de', 'en']) {
      await chooseLanguage(code);
      await followWindow();
      cut.push(...(await pick(overflowing)).map((text) => `${code}: ${text}`));
      await shot(`page-after-removal-${code}`);
    }
    assert.deepEqual(cut, []);
    // The last input and the first output sit side by side: the room the
    // strips do not need is right of the outputs.
    const gap = await pick(() => {
      const last = [...document.querySelectorAll('[data-testid^="ch-"]')].at(-1).getBoundingClientRect();
      const first = document.querySelector('[data-testid="bus-0"]').getBoundingClientRect();
      return first.left - last.right;
    });
    assert.ok(gap < 40, `${gap} px between the last input and BUS 1`);
    await inPage(() => clearInterval(window.__xrun));
    await page.setViewportSize({ width: 1280, height: 760 });
  });

  await check('+ OUTPUT adds buses up to 16, then is disabled; the window is fitted to them', async () => {
    const add = button('+ OUTPUT');
    if (!(await add.isEnabled())) return; // the presets module is not in this build
    const before = await pick(() => window.sov.call('WindowState'));
    for (let n = 2; n <= 16; n++) {
      await add.click();
      await waitUntil(async () => (await state()).buses.length === n, `${n} buses`);
    }
    assert.equal(await add.isDisabled(), true);
    assert.equal(await page.getByTestId('counts').innerText(), '1 input · 16 buses');
    await waitUntil(async () => (await pick(() => window.sov.call('WindowState'))).size[0] > before.size[0],
      'a wider window');
    await shot('page-sixteen-buses');
  });

  await check('the splitter sets and stores the outputs width; a double-click returns to automatic', async () => {
    const sp = await page.getByTestId('splitter').boundingBox();
    const mixer = await page.locator('.mixer').boundingBox();
    await page.mouse.move(sp.x + 2, sp.y + 100);
    await page.mouse.down();
    await page.mouse.move(mixer.x + mixer.width - 400, sp.y + 100, { steps: 4 });
    assert.equal(await pick(() => document.body.classList.contains('splitting')), true);
    await page.mouse.up();
    assert.equal(await pick(() => localStorage.getItem('sov_split_out')), '400');
    assert.equal(Math.round((await page.getByTestId('outputs').boundingBox()).width), 400);
    await page.getByTestId('splitter').dblclick();
    assert.equal(await pick(() => localStorage.getItem('sov_split_out')), null);
  });

  await check('a tooltip is the page\'s own, stays while pointed at, and goes with its window mode', async () => {
    const tip = page.getByRole('tooltip');
    const saveAs = button('SAVE AS…');
    await saveAs.hover();
    await tip.waitFor();
    assert.equal(await tip.innerText(), 'Save preset under a new name');
    // The engine is given no title to show a tip of its own for.
    assert.equal(await saveAs.getAttribute('title'), null);
    await page.waitForTimeout(3000);
    assert.equal(await tip.count(), 1, 'the tip stays while the pointer does');
    await inPage(() => window.sov.call('ShowMiniMixer'));
    await page.getByTestId('mini').waitFor();
    const mixerTip = tip.filter({ hasText: 'Save preset under a new name' });
    assert.equal(await mixerTip.count(), 0, 'the mixer\'s tip over the mini mixer');
    await page.waitForTimeout(800);
    assert.equal(await mixerTip.count(), 0);
    await inPage(() => window.sov.call('ShowMixer'));
    await page.locator('.toolbar').waitFor();
    await page.mouse.move(0, 300);
    assert.equal(await saveAs.getAttribute('title'), 'Save preset under a new name', 'the title back once the pointer left');
  });

  await check('the mini mixer: one row per bus and MASTER; it opens the mixer and hides the window', async () => {
    await inPage(() => window.sov.call('ShowMiniMixer'));
    await page.getByTestId('mini').waitFor();
    const buses = (await state()).buses.length;
    assert.equal(await page.locator('.mini-row').count(), buses + 1);
    await page.getByTestId('mini-master').waitFor();
    await page.setViewportSize({ width: 420, height: 360 });
    await shot('page-mini');
    await page.getByRole('button', { name: 'Open mixer' }).click();
    await page.locator('.toolbar').waitFor();
    assert.equal(await pick(() => window.sov.call('IsMiniMode')), false);
    await page.setViewportSize({ width: 1280, height: 760 });
    await inPage(() => window.sov.call('ShowMiniMixer'));
    await page.getByRole('button', { name: '✕' }).click();
    await waitUntil(async () => !(await pick(() => window.sov.call('WindowState'))).visible, 'window hidden');
    await inPage(() => window.sov.call('ShowMixer'));
  });

  await check('the page ran without errors', async () => {
    assert.deepEqual(h.problems, []);
  });

  await check('a window tall enough for the whole agreement enables I Agree at once, also when it grows to that', async () => {
    await inPage(() => localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '0', date: '2020-01-01' })));
    await page.reload();
    await page.getByTestId('eula').waitFor();
    assert.equal(await button('I Agree').isDisabled(), true);
    await page.setViewportSize({ width: 1920, height: 1200 });
    await waitUntil(() => button('I Agree').isEnabled(), 'I Agree enabled after growing');
    await page.reload();
    await page.getByTestId('eula').waitFor();
    await waitUntil(() => button('I Agree').isEnabled(), 'I Agree enabled on the first layout');
    assert.equal(await page.locator('.gate-hint').count(), 0);
    await page.setViewportSize({ width: 1280, height: 760 });
  });

  await check('a new agreement version asks again; refusing it quits through the shell without a question', async () => {
    await inPage(() => localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '0', date: '2020-01-01' })));
    await page.reload();
    await page.getByTestId('eula').waitFor();
    assert.equal(await pick(() => window.sov.call('QuitRequested')), false);
    await button('I do not agree (quit)').click();
    await waitUntil(() => pick(() => window.sov.call('QuitRequested')), 'the shell asked to quit');
  });
} finally {
  await h.finish();
}
