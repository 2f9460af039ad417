// The page under load, measured in headless Chromium against the real
// application on the private sound server: 64 channels and 16 buses built
// from the toolbar, a tone on every input. Not a test; run by hand:
//
//   bash scripts/testenv.sh start /tmp/env && source /tmp/env/env
//   SORV_E2E_HOST=build/tests/e2e/sorv_e2e_host SORV_NODE_MODULES=build/frontend/work/node_modules \
//     node bench/page/page_bench.mjs [seconds of steady state, default 60]
//
// Prints: size and round trip of the Levels answer, main-thread time per
// level update, DOM class writes per update, React commits per poll, long
// tasks per minute, frames per second during a fader drag, JS heap.
import { acceptedAgreement, startHarness, waitUntil } from '../../tests/e2e/harness.mjs';
import { playTone } from '../../tests/e2e/strips_audio.mjs';

const steadySeconds = Number(process.argv[2] ?? 60);
const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (v) => `${v.toFixed(2)} ms`;

// Counts React commits through the devtools hook, which production React
// calls on every commit when it is present.
function countCommits() {
  window.__commits = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    isDisabled: false,
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    onCommitFiberRoot: () => window.__commits++,
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onScheduleFiberRoot() {},
    checkDCE() {},
  };
}

const h = await startHarness({
  name: 'bench',
  viewport: { width: 1900, height: 1000 },
  init: acceptedAgreement,
});
await h.context.addInitScript(countCommits);
const { page, inPage } = h;
const stopTone = playTone('sov_null_b', { amp: 0.3 });
try {
  await page.goto(h.url);
  await waitUntil(() => inPage(() => window.sov.page.get().buses.length === 1), 'bus 0');
  const button = (name) => page.getByRole('button', { name, exact: true });
  for (let n = 2; n <= 16; n++) {
    await button('+ OUTPUT').click();
    await waitUntil(() => inPage(([k]) => window.sov.page.get().buses.length === k, n), `${n} buses`);
  }
  for (let n = 1; n <= 64; n++) {
    await button('+ INPUT').click();
    await waitUntil(() => inPage(([k]) => window.sov.page.get().channels.length === k, n), `${n} channels`);
  }
  await page.waitForTimeout(3000);

  // The Levels answer: size and round trip of back-to-back calls.
  const rt = await inPage(async () => {
    const times = [];
    let size = 0;
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      const a = await window.sov.call('Levels');
      times.push(performance.now() - t0);
      size = JSON.stringify(a).length;
    }
    return { times, size };
  });

  // Steady state: time inside LevelStore.set (every meter's drawing), class
  // writes, React commits and long tasks.
  const steady = await inPage(async ([seconds]) => {
    const { levelStore, meterStats } = window.sov;
    const set = levelStore.set;
    const times = [];
    let updates = 0;
    levelStore.set = (v) => {
      const t0 = performance.now();
      set(v);
      times.push(performance.now() - t0);
      updates++;
    };
    let longTasks = 0;
    const obs = new PerformanceObserver((l) => (longTasks += l.getEntries().length));
    obs.observe({ type: 'longtask', buffered: false });
    // Which parts of the page state changed, to tell polls that redraw
    // because something changed from polls that should not redraw at all.
    const changed = {};
    let prev = window.sov.page.get();
    const unsub = window.sov.page.subscribe(() => {
      const next = window.sov.page.get();
      for (const k of Object.keys(next)) if (next[k] !== prev[k]) changed[k] = (changed[k] ?? 0) + 1;
      prev = next;
    });
    const writes0 = meterStats.writes;
    const commits0 = window.__commits;
    await new Promise((r) => setTimeout(r, seconds * 1000));
    obs.disconnect();
    unsub();
    levelStore.set = set;
    return {
      times,
      updates,
      writes: meterStats.writes - writes0,
      commits: window.__commits - commits0,
      longTasks,
      changed,
      heap: performance.memory?.usedJSHeapSize ?? 0,
    };
  }, steadySeconds);

  // Frames drawn in three idle seconds and during a three-second fader drag.
  const idle = await inPage(async () => {
    let frames = 0;
    const t0 = performance.now();
    await new Promise((r) => {
      const tick = () => (performance.now() - t0 < 3000 ? (frames++, requestAnimationFrame(tick)) : r());
      requestAnimationFrame(tick);
    });
    return frames / 3;
  });
  const fader = page.locator('.fader').first();
  const box = await fader.boundingBox();
  await inPage(() => {
    window.__frames = 0;
    window.__counting = true;
    const tick = () => {
      window.__frames++;
      if (window.__counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__t0 = performance.now();
  });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 0; i < 180; i++) {
    const y = box.y + box.height / 2 + Math.sin(i / 15) * (box.height / 2 - 4);
    await page.mouse.move(box.x + box.width / 2, y);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  const drag = await inPage(() => {
    window.__counting = false;
    return { frames: window.__frames, seconds: (performance.now() - window.__t0) / 1000 };
  });

  const polls = steady.updates;
  console.log(`channels 64, buses 16, steady state ${steadySeconds} s, ${polls} level updates`);
  console.log(`Levels answer: ${rt.size} bytes; round trip p50 ${ms(pct(rt.times, 50))}, p95 ${ms(pct(rt.times, 95))}`);
  console.log(`main thread per level update: p50 ${ms(pct(steady.times, 50))}, p95 ${ms(pct(steady.times, 95))}`);
  console.log(`DOM class writes per level update: ${(steady.writes / polls).toFixed(1)}`);
  console.log(`React commits per level poll: ${(steady.commits / polls).toFixed(3)} (${steady.commits} in ${polls})`);
  console.log(`long tasks per minute: ${((steady.longTasks * 60) / steadySeconds).toFixed(1)}`);
  console.log(`state changes by key: ${JSON.stringify(steady.changed)}`);
  console.log(`frames per second: idle ${idle.toFixed(1)}, while dragging a fader ${(drag.frames / drag.seconds).toFixed(1)}`);
  console.log(`JS heap: ${(steady.heap / 1048576).toFixed(1)} MiB`);
} catch (e) {
  console.error(e);
} finally {
  stopTone();
  await h.finish();
}
