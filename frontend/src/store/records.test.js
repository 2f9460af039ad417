import { describe, expect, it } from 'vitest';
import { busToEngine, channelToEngine, cueToEngine, newBus, newChannel, newCue } from './records.js';

describe('channel record mapping', () => {
  it('maps a new channel whole, without pfl and without empty sends', () => {
    const e = channelToEngine(newChannel({ id: 4, name: 'Mic', deviceId: 'ab', deviceName: 'USB Mic', pfl: true }));
    expect(e).toEqual({
      id: 4, name: 'Mic', deviceId: 'ab', deviceName: 'USB Mic', isLoopback: false, sckPid: 0, sckAppName: '',
      fxChain: [], gainDB: 0, gainEnabled: false, pan: 0, panEnabled: false, faderDB: 0, faderEnabled: true,
      eqMode: 0, eqGains: Array(11).fill(0), eqEnabled: false, mute: false, solo: false, busAssignments: [0],
      talkback: false, lowCut: false, lowCutHz: 80, lowCutSlope: 12, meterLufs: false, netName: '', netAddr: '',
      netPort: 0, netRate: 0, netChans: 0, netBits: 0, netBufMs: 200, netDirect: false, inChan: 0, inMono: false,
    });
    expect('pfl' in e).toBe(false);
  });

  it.each([
    ['gainOn/panOn become the enabled flags', { gainOn: true, panOn: true }, { gainEnabled: true, panEnabled: true }],
    ['an equaliser mode switches the equaliser on', { eqMode: 2 }, { eqEnabled: true }],
    ['sends travel when at least one is set', { busSends: { 1: -6 } }, { busSends: { 1: -6 } }],
    ['absent or zero corner, slope and buffer take their defaults',
      { lowCutHz: 0, lowCutSlope: undefined, netBufMs: 0 }, { lowCutHz: 80, lowCutSlope: 12, netBufMs: 200 }],
    ['absent texts and numbers become empty and 0',
      { deviceName: undefined, sckAppName: null, sckPid: undefined, inChan: undefined, fxChain: undefined },
      { deviceName: '', sckAppName: '', sckPid: 0, inChan: 0, fxChain: [] }],
    ['yes/no fields from absent values', { talkback: undefined, netDirect: 1, inMono: 0 },
      { talkback: false, netDirect: true, inMono: false }],
    ['routes become the bus assignments', { buses: [0, 3] }, { busAssignments: [0, 3] }],
  ])('%s', (_, fields, expected) => {
    expect(channelToEngine({ ...newChannel({ id: 1 }), ...fields })).toMatchObject(expected);
  });
});

describe('bus record mapping', () => {
  it('maps a new bus whole, never with the engine-chosen network address', () => {
    const e = busToEngine(newBus(2));
    expect(e).toEqual({
      index: 2, name: 'Bus 3', deviceId: '', deviceName: '', faderDB: 0, mute: false, eqMode: 0,
      eqGains: Array(11).fill(0), eqEnabled: false, peqOn: false, peq: [], peqPreamp: 0, delayMS: 0,
      xoverMode: '', xoverFreq: 100, xoverFreq2: 3000, xoverSlope: 24, limiterOff: false, meterLufs: false,
      fxChain: [], netOut: false, netName: '', netMulticast: false, webOut: false, outChan: 0, outMono: false,
    });
    expect(busToEngine({ ...newBus(0), netAddr: '239.1.1.1', netPort: 5004 })).not.toHaveProperty('netAddr');
  });

  it.each([
    ['a label is trimmed', { label: '  Stage  ' }, { name: 'Stage' }],
    ['a blank label gives Bus and the number', { index: 15, label: '   ' }, { name: 'Bus 16' }],
    ['zero crossover values take their defaults', { xoverFreq: 0, xoverFreq2: 0, xoverSlope: 0 },
      { xoverFreq: 100, xoverFreq2: 3000, xoverSlope: 24 }],
    ['absent lists and numbers', { peq: undefined, fxChain: null, peqPreamp: undefined, outChan: undefined },
      { peq: [], fxChain: [], peqPreamp: 0, outChan: 0 }],
  ])('%s', (_, fields, expected) => {
    expect(busToEngine({ ...newBus(0), ...fields })).toMatchObject(expected);
  });
});

describe('cue record mapping', () => {
  it('fills absent values and derives the equaliser switch', () => {
    expect(cueToEngine(newCue())).toEqual({
      deviceId: '', deviceName: '', faderDB: 0, mute: false, eqMode: 0, eqGains: Array(11).fill(0),
      eqEnabled: false, limiterOff: false,
    });
    expect(cueToEngine({ deviceId: 'x', faderDB: -3, eqMode: 1 })).toEqual({
      deviceId: 'x', deviceName: '', faderDB: -3, mute: false, eqMode: 1, eqGains: [], eqEnabled: true,
      limiterOff: false,
    });
  });
});
