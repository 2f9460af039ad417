// A phone on the local network for the listening test and benchmark: a
// network namespace of its own, joined to this machine by a veth pair, with
// a Chromium running inside it. The program under test stays in the root
// namespace; the phone reaches it at the machine's end of the veth, a
// private network address, so the pages it opens come over plain HTTP from
// a network address and are not secure pages (as on a real phone; loopback
// addresses would be). The namespace, the interface and the /30 subnet are
// derived from the process id, so runs at the same time never meet. Made
// with `ip` (root only) and deleted again by `remove` or at exit.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserArgs, chromium, devices } from './harness.mjs';

// A phone as Playwright describes it: small viewport, touch, mobile.
const { defaultBrowserType, ...PHONE } = devices['Pixel 7'];

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });

// Answers { host (the machine's address as the phone sees it), phone (the
// phone's own address), launch(options) -> a Playwright browser context in
// the namespace with a phone's viewport and touch, remove() }; null with
// the reason printed when it cannot be made (not root).
export function phoneNetwork() {
  if (process.getuid() !== 0) {
    console.log('# no phone namespace: needs root');
    return null;
  }
  const pid = process.pid & 0x3fffff; // Linux pids have at most 22 bits
  const base = `10.${pid >> 14}.${(pid >> 6) & 255}.${(pid & 63) << 2}`.split('.').map(Number);
  const addr = (n) => `${base[0]}.${base[1]}.${base[2]}.${base[3] + n}`;
  const ns = `sorvph${process.pid}`;
  const dev = `sovph${process.pid}`;
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sorv-phone-'));
  const browsers = [];
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    // Deleting the namespace removes its end of the veth, and with it the pair.
    try {
      ip('netns', 'del', ns);
    } catch {}
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  process.on('exit', remove);
  ip('netns', 'add', ns);
  try {
    ip('link', 'add', dev, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', ns);
    ip('addr', 'add', `${addr(1)}/30`, 'dev', dev);
    ip('link', 'set', dev, 'up');
    ip('-n', ns, 'addr', 'add', `${addr(2)}/30`, 'dev', 'eth0');
    ip('-n', ns, 'link', 'set', 'eth0', 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
  } catch (e) {
    remove();
    throw new Error(`phone namespace: ${e.stderr?.toString().trim() ?? e.message}`);
  }
  // Playwright talks to Chromium over inherited pipes, which `ip netns
  // exec` passes on.
  const launcher = path.join(tmp, 'chromium');
  fs.writeFileSync(launcher, `#!/bin/sh\nexec ip netns exec ${ns} /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  return {
    host: addr(1),
    phone: addr(2),
    // `audible` as in the harness: the phone's sound reaches the sound server.
    async launch({ audible } = {}) {
      const browser = await chromium.launch({
        executablePath: launcher,
        headless: true,
        args: browserArgs,
        ignoreDefaultArgs: audible ? ['--mute-audio'] : [],
      });
      browsers.push(browser);
      return browser.newContext(PHONE);
    },
    async remove() {
      for (const b of browsers) await b.close().catch(() => {});
      remove();
    },
  };
}
