import { describe, expect, it } from 'vitest';
import { controlPort, controlTargets, defaultNames, exampleAddresses, portToSend, withChange } from './remote.js';

describe('the port field', () => {
  it.each([
    ['9000', 8775, 9000],
    ['70000', 8775, null],
    ['0', 8775, null],
    ['8775', 8775, null],
    ['', 8775, null],
    ['65535', 8775, 65535],
  ])('%s (stored %d) sends %s', (text, stored, want) => expect(portToSend(text, stored)).toBe(want));

  it.each([
    [null, 8775],
    [{ settings: { port: 9001 } }, 9001],
    [{ settings: {} }, 8775],
  ])('port of %j is %d', (info, want) => expect(controlPort(info)).toBe(want));

  it('merges a change into the known settings, or into the default port', () => {
    expect(withChange(null, { httpEnabled: true })).toEqual({ port: 8775, httpEnabled: true });
    expect(withChange({ settings: { httpEnabled: true, port: 9001, allowLAN: false } }, { allowLAN: true }))
      .toEqual({ httpEnabled: true, port: 9001, allowLAN: true });
  });
});

describe('targets and names', () => {
  const channels = [
    { id: 3, name: '' },
    { id: 4, name: ' CH 4 ' },
    { id: 5, name: 'Mic 1' },
  ];
  const buses = [
    { index: 0, label: '', deviceName: 'Speakers' },
    { index: 2, label: 'Stream', deviceName: '' },
  ];
  it('lists channels by id and buses by index with their labels', () => {
    expect(controlTargets(channels, buses)).toEqual([
      { target: 'ch:3', label: 'CH 3', sub: 'ctl.input' },
      { target: 'ch:4', label: 'CH 4', sub: 'ctl.input' },
      { target: 'ch:5', label: 'Mic 1', sub: 'ctl.input' },
      { target: 'bus:0', label: 'BUS 1', sub: 'Speakers' },
      { target: 'bus:2', label: 'BUS 3 · Stream', sub: 'ctl.output' },
    ]);
  });
  it.each([
    [channels, 'CH 3, CH 4'],
    [[{ id: 1, name: 'CH 1x' }, { id: 2, name: 'Host' }], ''],
  ])('default names of %j: %s', (list, want) => expect(defaultNames(list)).toBe(want));
  it('example addresses use the first channel name, URL-encoded', () => {
    expect(exampleAddresses(9000, [{ id: 1, name: 'Mic 1' }])).toEqual([
      'http://127.0.0.1:9000/api/state',
      'http://127.0.0.1:9000/api/ch/Mic%201/mute',
      'http://127.0.0.1:9000/api/ch/Mic%201/up',
      'http://127.0.0.1:9000/api/bus/1/volume?db=-10',
    ]);
    expect(exampleAddresses(8775, [])[1]).toBe('http://127.0.0.1:8775/api/ch/1/mute');
  });
});
