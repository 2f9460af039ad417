// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { page } from '../store/page.js';
import { initialState } from '../store/page-store.js';
import { newBus, newChannel } from '../store/records.js';
import ChannelStrip from './ChannelStrip.jsx';
import { mountCounted } from './counted-render.jsx';

const IDS = [1, 2, 3];
const inputs = [
  { id: 'mic', name: 'Mic', channels: 2, isLoopback: false },
  { id: 'line', name: 'Line', channels: 4, isLoopback: false },
];
const outputs = [{ id: 'spk', name: 'Speakers', channels: 2, isDefault: true }];
const netInfo = (bufferMs) => ({ channel: 3, ok: true, bufferMs, ppm: 0, lost: 0 });

// Three input strips (a device, another device, a network stream) beside two
// buses, as the polls and the strips' own edits leave them.
function mixer() {
  return {
    ...initialState(),
    channels: [
      newChannel({ id: 1, name: 'Vox', deviceId: 'mic', buses: [0, 1] }),
      newChannel({ id: 2, name: 'Keys', deviceId: 'line', buses: [1] }),
      newChannel({ id: 3, name: 'Remote', netName: 'studio', netAddr: '10.0.0.2' }),
    ],
    buses: [newBus(0), newBus(1)],
    inputs,
    outputs,
    netOn: true,
    netStreams: [{ name: 'studio', addr: '10.0.0.2' }],
    netIn: { 3: netInfo(40) },
    summary: { loops: { 2: [1] }, busLoop: 0, drops: 0, underruns: 0 },
  };
}

let host;
let renders;
let unmount;

beforeEach(() => {
  page.set(mixer());
  ({ host, renders, unmount } = mountCounted(Object.fromEntries(IDS.map((id) => [id, <ChannelStrip id={id} />]))));
});

afterEach(() => unmount());

const strip = (id) => host.querySelector(`[data-testid="ch-${id}"]`);
const routeButtons = (id) => [...strip(id).querySelectorAll('.route-btn')].map((b) => b.textContent);

// Each change, the strips it must redraw (the others keep their render) and
// what they show afterwards.
const cases = [
  {
    name: "one strip's fader",
    change: () => page.changeChannel(1, { faderDB: -12 }),
    redrawn: [1],
    shows: () => expect(strip(1).querySelector('.fader-meter').textContent).toContain('-12.0'),
  },
  {
    name: "a bus's fader and mute",
    change: () => page.changeBus(1, { faderDB: -6, mute: true }),
    redrawn: [],
  },
  {
    name: 'the output device list',
    change: () => page.set({ outputs: [...outputs, { id: 'hdmi', name: 'HDMI', channels: 8 }] }),
    redrawn: [],
  },
  {
    name: 'the drop counter of the levels',
    change: () => page.set({ summary: { loops: { 2: [1] }, busLoop: 0, drops: 3, underruns: 1 } }),
    redrawn: [],
  },
  {
    name: "another strip's network line, answered again",
    change: () => page.set({ netIn: { 3: netInfo(40), 9: netInfo(60) } }),
    redrawn: [],
  },
  {
    name: 'the network line of a network strip',
    change: () => page.set({ netIn: { 3: netInfo(60) } }),
    redrawn: [3],
    shows: () => expect(strip(3).querySelector('.net-text').textContent).toContain('60 ms'),
  },
  {
    name: 'a loop found on a strip',
    change: () => page.set({ summary: { loops: { 1: [0], 2: [1] }, busLoop: 0, drops: 0, underruns: 0 } }),
    redrawn: [1],
    shows: () => expect(strip(1).querySelector('.loop-warn')).not.toBeNull(),
  },
  {
    name: 'a bus added',
    change: () => page.setBuses([...page.get().buses, newBus(2)]),
    redrawn: IDS,
    shows: () => expect(routeButtons(2)).toEqual(['1', '2', '3']),
  },
  {
    name: 'the input device list',
    change: () => page.set({ inputs: [...inputs, { id: 'usb', name: 'USB Mic', channels: 1 }] }),
    redrawn: IDS,
    shows: () => expect(strip(2).querySelector('select.source').textContent).toContain('USB Mic'),
  },
];

describe('channel strips redraw only for what they show', () => {
  it.each(cases)('$name', ({ change, redrawn, shows }) => {
    act(change);
    expect(renders).toEqual(Object.fromEntries(IDS.map((id) => [id, redrawn.includes(id) ? 1 : 0])));
    shows?.();
  });
});
