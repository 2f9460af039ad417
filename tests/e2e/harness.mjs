// The shared set-up of the page's end-to-end tests: the real application
// (sorv_e2e_host, the test transport) and Debian's Chromium driven by
// playwright-core, with a small check runner.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const require = createRequire(path.resolve(process.env.SORV_NODE_MODULES, 'x.js'));
export const { chromium, devices } = require('playwright-core');

// Debian's Chromium as every test runs it: no sandbox (root in CI), nothing
// reaching out on its own.
export const browserArgs = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

// Starts the host with its own configuration folder and a browser with its
// own profile. `init` runs in the page before its scripts (e.g. to seed
// local storage); `locale` sets the browser language; `audible` lets the
// browser's sound reach the sound server (Playwright mutes it otherwise);
// `recordCalls` keeps every call the page sends in window.__sent; `env`
// adds to the host's environment, and `before(configHome)` prepares its
// configuration folder before it starts; `wrap` is a command line the host
// runs under (a profiler); `headed` shows the browser's window on the display
// (the page then keeps `viewport`, the window fits round it).
export async function startHarness({ name = 'e2e', viewport = { width: 920, height: 660 }, init, locale, audible,
  recordCalls, env = {}, before, wrap = [], headed = false } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `sorv-${name}-`));
  const configHome = path.join(tmp, 'config');
  if (before) before(configHome);
  const [command, ...args] = [...wrap, process.env.SORV_E2E_HOST];
  const host = spawn(command, args, {
    env: { ...process.env, ...env, XDG_CONFIG_HOME: configHome },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: host.stdout }).on('line', (line) => line.startsWith('http://') && resolve(line));
    host.once('exit', (code) => reject(new Error(`host ended with ${code}`)));
  });
  const context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: !headed,
    args: browserArgs,
    viewport,
    locale,
    ignoreDefaultArgs: audible ? ['--mute-audio'] : [],
  });
  if (init) await context.addInitScript(init);
  if (recordCalls) await context.addInitScript(recordPageCalls);
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  // The page asks in its own dialog: one of the web engine's is a fault.
  page.on('dialog', (d) => {
    problems.push(`the web engine's ${d.type()} dialog: ${d.message()}`);
    d.dismiss().catch(() => {});
  });

  let passed = 0;
  let failed = 0;
  return {
    url,
    host,
    context,
    page,
    problems,
    tmp,
    inPage: (fn, ...args) => page.evaluate(fn, args),
    async check(title, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok - ${title}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${title}\n${e.stack ?? e}`);
      }
    },
    // Closes everything and ends the process with the result.
    async finish() {
      await context.close().catch(() => {});
      host.stdin.end();
      await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
      fs.rmSync(tmp, { recursive: true, force: true });
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 && passed > 0 ? 0 : 1);
    },
  };
}

// A page init script that marks the current agreement as accepted.
export function acceptedAgreement() {
  localStorage.setItem('sov_eula_accepted', JSON.stringify({ version: '1', date: '2026-01-01T00:00:00.000Z' }));
}

// A page init script that keeps every call the page sends to the
// application ({id, method, args, at}) in window.__sent, to see what
// reached it.
function recordPageCalls() {
  const Orig = window.WebSocket;
  window.__sent = [];
  window.WebSocket = class extends Orig {
    send(text) {
      if (typeof text === 'string' && text.startsWith('{')) window.__sent.push({ ...JSON.parse(text), at: performance.now() });
      super.send(text);
    }
  };
}

// A port nobody listens on, for a server that binds it later. Drawn below
// the kernel's ephemeral range (32768 and up), where no other socket is
// handed a port of its own between this check and the bind.
const listensOn = (port) =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '0.0.0.0', () => s.close(() => resolve(true)));
  });
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12768);
    if (await listensOn(port)) return port;
  }
}

// Polls `fn` until it answers a truthy value; answers it, or throws with `what`.
export async function waitUntil(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// While the pointer rests on an element, the page keeps its title in data-tip
// (it draws the tip itself), so an element under a resting pointer - the one
// just clicked, or one drawn where the pointer was - is found and read by
// either attribute.
export function byTip(scope, text) {
  return scope.getByTitle(text).or(scope.locator(`[data-tip*=${JSON.stringify(text)} i]`));
}
export async function tipOf(locator) {
  return (await locator.getAttribute('title')) ?? (await locator.getAttribute('data-tip'));
}
