import { describe, expect, it } from 'vitest';
import { ERROR, phaseAfter, pillClick, pillView } from './pill.js';

const t = (k) => k;
const offered = { version: '1.50.0', url: 'https://example.org/download' };

// Runs the pill from "offered" through clicks and events, as the page does.
function run(steps) {
  let phase = null;
  const opened = [];
  const sent = [];
  for (const s of steps) {
    if (s === 'click') {
      const what = pillClick(phase);
      if (what === 'open') opened.push(offered.url);
      if (what === 'install') {
        phase = 'download';
        sent.push('InstallUpdate');
      }
    } else phase = phaseAfter(s);
  }
  return { phase, view: pillView(offered, phase, t), opened, sent };
}

describe('update pill', () => {
  it('shows nothing without an offered update', () => {
    expect(pillView(null, null, t)).toBeNull();
    expect(pillView({ version: '' }, null, t)).toBeNull();
  });

  it.each([
    ['offered', [], '⬆ v1.50.0', 'update.title', [], []],
    ['a click installs', ['click'], '⏳ update.installing', 'update.title', [], ['InstallUpdate']],
    ['phases keep it installing; clicks do nothing', ['click', { phase: 'verify' }, 'click', { phase: 'install' }],
      '⏳ update.installing', 'update.title', [], ['InstallUpdate']],
    ['an error shows the version with the failure title', ['click', { phase: 'verify' }, { phase: 'error', message: 'bad signature' }],
      '⚠ v1.50.0', 'update.failed', [], ['InstallUpdate']],
    ['after an error a click opens the download page and installs nothing', ['click', { phase: 'error' }, 'click', 'click'],
      '⚠ v1.50.0', 'update.failed', [offered.url, offered.url], ['InstallUpdate']],
    ['fallback clears the phase (the application opened the release page)', ['click', { phase: 'fallback', message: 'no linux asset' }],
      '⬆ v1.50.0', 'update.title', [], ['InstallUpdate']],
    ['an empty phase clears it', ['click', { phase: '' }], '⬆ v1.50.0', 'update.title', [], ['InstallUpdate']],
    ['an event without a phase clears it', ['click', null], '⬆ v1.50.0', 'update.title', [], ['InstallUpdate']],
    ['a new run after an error starts again from the event', [{ phase: 'error' }, { phase: 'download' }],
      '⏳ update.installing', 'update.title', [], []],
  ])('%s', (_, steps, text, title, opened, sent) => {
    const r = run(steps);
    expect([r.view.text, r.view.title]).toEqual([text, title]);
    expect(r.opened).toEqual(opened);
    expect(r.sent).toEqual(sent);
  });

  it('marks the error state', () => {
    expect(pillView(offered, ERROR, t)).toMatchObject({ failed: true });
    expect(pillView(offered, 'relaunch', t)).toMatchObject({ busy: true });
  });
});
