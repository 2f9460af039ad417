import { expect, it, vi } from 'vitest';
import { createInstaller } from './install.js';

const t = (k) => k;

// [what, answer of InstallFXPack (a function throwing = failure), messages (errors marked), plug-ins after]
const cases = [
  ['installed: the list is scanned again', () => '/home/u/.clap/Airwindows Consolidated.clap',
    ['toast.fxLoading', 'toast.fxInstalled'], ['new']],
  ['an empty answer is a cancel', () => '', ['toast.fxLoading', 'toast.fxCancelled'], ['old']],
  ['a failure shows its text; the list stays', () => Promise.reject('Download fehlgeschlagen: HTTP 404'),
    ['toast.fxLoading', 'error: toast.fxFailed' + 'Download fehlgeschlagen: HTTP 404'], ['old']],
];
it.each(cases)('%s', async (_, answer, messages, pluginsAfter) => {
  let plugins = ['old'];
  const shown = [];
  const status = (m) => shown.push(m);
  const error = (m) => shown.push(`error: ${m}`);
  const call = vi.fn((op) => (op === 'InstallFXPack' ? answer() : Promise.resolve(['new'])));
  const inst = createInstaller({ call, status, error, t, setPlugins: (p) => (plugins = p) });
  await inst.install();
  expect(shown).toEqual(messages);
  expect(plugins).toEqual(pluginsAfter);
  expect(inst.installing()).toBe(false);
});

it('ignores a second request while installing and tells listeners about the mark', async () => {
  let finish;
  const call = vi.fn((op) => (op === 'InstallFXPack' ? new Promise((r) => (finish = r)) : Promise.resolve([])));
  const inst = createInstaller({ call, status: () => {}, error: () => {}, t, setPlugins: () => {} });
  const seen = [];
  inst.subscribe(() => seen.push(inst.installing()));
  const first = inst.install();
  await inst.install();
  expect(call).toHaveBeenCalledTimes(1);
  expect(inst.installing()).toBe(true);
  finish('');
  await first;
  expect(seen).toEqual([true, false]);
});
