// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { page } from '../store/page.js';
import { initialState } from '../store/page-store.js';
import { newBus, newChannel, newCue } from '../store/records.js';
import BusStrip from './BusStrip.jsx';
import CueStrip from './CueStrip.jsx';
import { mountCounted } from './counted-render.jsx';

// The output strips under test, by the name their renders are counted under.
const STRIPS = { 'bus-0': <BusStrip index={0} />, 'bus-1': <BusStrip index={1} />, 'bus-2': <BusStrip index={2} />, cue: <CueStrip /> };
const NAMES = Object.keys(STRIPS);

const spk = { id: 'spk', name: 'Speakers', channels: 2, isDefault: true };
const multi = { id: 'multi', name: 'Multi', channels: 8, isDefault: false };
const hdmi = { id: 'hdmi', name: 'HDMI', channels: 8, isDefault: false };
const outputs = [spk, multi, hdmi];
const sending = (packets, given = {}) => ({ bus: 1, name: 'Stage', addr: '239.1.1.1', port: 5004, packets, blocked: false, ...given });

// Three buses (the speakers; a multi-channel device that also sends on the
// network; the default output) and the cue on headphones, as the polls and
// the strips' own edits leave them.
function mixer() {
  return {
    ...initialState(),
    channels: [newChannel({ id: 1, name: 'Vox', deviceId: 'mic', buses: [0, 1] })],
    buses: [newBus(0, { deviceId: 'spk' }), newBus(1, { deviceId: 'multi', netOut: true, netName: 'Stage' }), newBus(2)],
    cue: newCue(),
    outputs,
    netOn: true,
    netOut: { 1: sending(100) },
    summary: { loops: {}, busLoop: 0, drops: 0, underruns: 0 },
  };
}

let host;
let renders;
let unmount;

beforeEach(() => {
  page.set(mixer());
  ({ host, renders, unmount } = mountCounted(STRIPS));
});

afterEach(() => unmount());

const strip = (name) => host.querySelector(`[data-testid="${name}"]`);
const optionTexts = (name) => [...strip(name).querySelectorAll('select.output option')].map((o) => o.textContent);

// Each change, the strips it must redraw (the others keep their render) and
// what they show afterwards.
const cases = [
  {
    name: "a channel's fader",
    change: () => page.changeChannel(1, { faderDB: -12 }),
    redrawn: [],
  },
  {
    name: "one bus's fader",
    change: () => page.changeBus(1, { faderDB: -6 }),
    redrawn: ['bus-1'],
    shows: () => expect(strip('bus-1').querySelector('.fader-meter').textContent).toContain('-6.0'),
  },
  {
    name: 'the network send status answered again with new counters',
    change: () => page.set({ netOut: { 1: sending(180) } }),
    redrawn: [],
  },
  {
    name: 'a send blocked',
    change: () => page.set({ netOut: { 1: sending(180, { blocked: true }) } }),
    redrawn: ['bus-1'],
    shows: () => expect(strip('bus-1').querySelector('.net-line .dot.error')).not.toBeNull(),
  },
  {
    name: 'the system default moved to another output',
    change: () => page.set({ outputs: [{ ...spk, isDefault: false }, multi, { ...hdmi, isDefault: true }] }),
    redrawn: [],
  },
  {
    name: 'the channel count of a device no strip uses',
    change: () => page.set({ outputs: [spk, multi, { ...hdmi, channels: 6 }] }),
    redrawn: [],
  },
  {
    name: "the channel count of a bus's device",
    change: () => page.set({ outputs: [spk, { ...multi, channels: 4 }, hdmi] }),
    redrawn: ['bus-1'],
    shows: () => expect(strip('bus-1').querySelectorAll('.chan-pick option')).toHaveLength(6),
  },
  {
    name: 'an output device added',
    change: () => page.set({ outputs: [...outputs, { id: 'usb', name: 'USB DAC', channels: 2 }] }),
    redrawn: NAMES,
    shows: () => NAMES.forEach((n) => expect(optionTexts(n)).toContain('USB DAC')),
  },
  {
    name: 'a loop found on a bus',
    change: () => page.set({ summary: { loops: {}, busLoop: 0b100, drops: 0, underruns: 0 } }),
    redrawn: ['bus-2'],
    shows: () => expect(strip('bus-2').querySelector('.loop-warn')).not.toBeNull(),
  },
  {
    name: "the cue's mute",
    change: () => page.changeCue({ mute: true }),
    redrawn: ['cue'],
    shows: () => expect(strip('cue').querySelector('.sw.mute').getAttribute('aria-pressed')).toBe('true'),
  },
];

describe('bus and cue strips redraw only for what they show', () => {
  it.each(cases)('$name', ({ change, redrawn, shows }) => {
    act(change);
    expect(renders).toEqual(Object.fromEntries(NAMES.map((n) => [n, redrawn.includes(n) ? 1 : 0])));
    shows?.();
  });
});
