import { describe, expect, it } from 'vitest';
import { TEXTS } from '../i18n/texts/index.js';
import { lookup } from '../i18n/translate.js';
import { codecsReady, listenLinks, listenerCounts, weakCode, webChange } from './listening.js';
import { joinPeers, splitPeers } from './peers.js';
import { busOutputText, sendStatus, streamLines } from './send-rows.js';

const t = (k, v) => lookup(TEXTS, 'en', k, v);
const status = { running: true, urls: ['http://192.168.1.5:8090/', 'http://10.0.0.9:8090/'], buses: [{ bus: 2, live: 3, radio: 1 }] };

describe('listening links', () => {
  it.each([
    ['open', '', 0, 'http://192.168.1.5:8090/b/1/', 'http://192.168.1.5:8090/b/1/radio.mp3'],
    ['a code with a blank', 'a b', 0, 'http://192.168.1.5:8090/b/1/?k=a%20b', 'http://192.168.1.5:8090/b/1/radio.mp3?k=a%20b'],
    ['a code with URL characters', 'x&y=1#', 15, 'http://192.168.1.5:8090/b/16/?k=x%26y%3D1%23',
      'http://192.168.1.5:8090/b/16/radio.mp3?k=x%26y%3D1%23'],
  ])('%s', (_, code, index, player, radio) => expect(listenLinks(status, index, code)).toEqual({ player, radio }));

  it.each([[null], [{ running: false, urls: null }], [{ urls: [] }]])('none before an address is known: %j', (st) =>
    expect(listenLinks(st, 0, 'x')).toBeNull());

  it('counts the listeners of a bus, 0 when the status does not list it', () => {
    expect(listenerCounts(status, 2)).toEqual({ l: 3, r: 1 });
    expect(listenerCounts(status, 0)).toEqual({ l: 0, r: 0 });
    expect(listenerCounts({ buses: null }, 2)).toEqual({ l: 0, r: 0 });
  });

  it.each([
    [{ codecs: { opus: true, mp3: true } }, true],
    [{ codecs: { opus: true, mp3: false, mp3Err: 'missing' } }, false],
    [{ codecs: { opus: false, mp3: true } }, false],
    [{}, false],
  ])('codecs of %j are ready: %s', (st, want) => expect(codecsReady(st)).toBe(want));
});

describe('listening settings fields', () => {
  const stored = { port: 8090, code: 'abc' };
  it.each([
    ['port', '9000', { port: 9000, code: 'abc' }],
    ['port', '65535', { port: 65535, code: 'abc' }],
    ['port', '1024', { port: 1024, code: 'abc' }],
    ['port', '1023', null],
    ['port', '80', null],
    ['port', '0', null],
    ['port', '65536', null],
    ['port', '8090', null],
    ['port', '', null],
    ['port', '90.5', null],
    ['code', '  new code ', { port: 8090, code: 'new code' }],
    ['code', ' abc ', null],
    ['code', '', { port: 8090, code: '' }],
  ])('%s %j sends %j', (field, text, want) => expect(webChange(stored, field, text)).toEqual(want));
});

describe('access code warning', () => {
  it.each([
    ['', false],
    ['1234', true],
    ['1234567', true],
    ['äöü12', true],
    ['12345678', false],
    ['correct horse', false],
  ])('%j is weak: %s', (code, weak) => expect(weakCode(code)).toBe(weak));
});

describe('sender peers text', () => {
  it.each([
    ['10.0.0.2, host-b;;\n', ['10.0.0.2', 'host-b']],
    ['a\r\nb\n\n c ', ['a', 'b', 'c']],
    ['  ;,\n', []],
    ['', []],
  ])('%j applies as %j', (text, want) => expect(splitPeers(text)).toEqual(want));

  it('joins a list with line breaks; no list is empty text', () => {
    expect(joinPeers(['10.0.0.2', 'host-b'])).toBe('10.0.0.2\nhost-b');
    expect(joinPeers(null)).toBe('');
  });
});

describe('send table', () => {
  const outputs = [{ id: 'dev-a', name: 'Desk speakers' }];
  it.each([
    ['default output', { deviceId: '' }, '(default output)'],
    ['no output', { deviceId: 'none' }, '(no output)'],
    ['network only', { deviceId: 'none', netOut: true }, '🌐 Network only'],
    ['a listed device', { deviceId: 'dev-a', deviceName: 'old name' }, 'Desk speakers'],
    ['a device gone, saved name', { deviceId: 'dev-b', deviceName: 'Headset' }, 'Headset'],
    ['a device gone, no name', { deviceId: 'dev-b' }, '?'],
  ])('%s', (_, bus, want) => expect(busOutputText(bus, outputs, t)).toBe(want));

  const texts = (bus, info) => sendStatus(bus, info, t).map((p) => [p.text, p.title]);
  const direct = { addr: '192.168.1.5', port: 5004, packets: 120, direct: true, receivers: 1, blocked: false, errors: 0, lastErr: '' };
  it.each([
    ['not sending', { netOut: false }, undefined, []],
    ['before the first status', { netOut: true }, undefined, [['starting…', undefined]]],
    ['direct, one receiver', { netOut: true }, direct, [['1 receiver · 192.168.1.5', undefined], ['↑120', undefined]]],
    ['direct, none yet', { netOut: true }, { ...direct, receivers: 0 }, [['0 receivers · 192.168.1.5', undefined], ['↑120', undefined]]],
    ['direct, three', { netOut: true }, { ...direct, receivers: 3 }, [['3 receivers · 192.168.1.5', undefined], ['↑120', undefined]]],
    ['multicast with errors', { netOut: true, netMulticast: true },
      { ...direct, direct: false, addr: '239.69.1.2', receivers: -1, errors: 4, lastErr: 'sendto: no route' },
      [['239.69.1.2:5004', '239.69.1.2:5004 — sendto: no route'], ['↑120 ✕4', 'sendto: no route']]],
    ['blocked', { netOut: true }, { ...direct, direct: false, addr: '239.69.1.2', blocked: true },
      [['? firewall?', t('net.blockedOther')], ['239.69.1.2:5004', '239.69.1.2:5004'], ['↑120', undefined]]],
  ])('%s', (_, bus, info, want) => expect(texts(bus, info)).toEqual(want));

  it.each([
    ['a multicast stream of another computer', { name: 'Stage', addr: '239.69.1.2', port: 5004, rate: 48000, chans: 2, bits: 24 },
      '🌐 Stage', 'Multicast · 239.69.1.2:5004 · 48 kHz · 2 ch · 24 bit'],
    ['a direct stream of this one, from the peer list', { name: 'Desk', addr: '10.0.0.2', port: 5006, rate: 44100, chans: 1,
      bits: 16, direct: true, local: true, manual: true }, '🌐 Desk (this computer) · from peer list',
    'Direct · 10.0.0.2:5006 · 44.1 kHz · 1 ch · 16 bit'],
  ])('%s', (_, s, head, detail) => expect(streamLines(s, t)).toEqual({ head, detail }));
});
