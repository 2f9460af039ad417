import { describe, expect, it } from 'vitest';
import { createBridge } from './bridge.js';

class FakeSocket {
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.last = this;
  }
  send(text) { this.sent.push(JSON.parse(text)); }
  open() { this.onopen(); }
  answer(msg) { this.onmessage({ data: JSON.stringify(msg) }); }
}

const wsEnv = () => ({ location: { search: '?token=abc', host: '127.0.0.1:5' }, WebSocket: FakeSocket });

describe('bridge over the test transport', () => {
  it('queues calls until open and matches answers by id', async () => {
    const b = createBridge(wsEnv());
    const s = FakeSocket.last;
    expect(s.url).toBe('ws://127.0.0.1:5/bridge?token=abc');
    const a = b.call('Echo', 1, 'x');
    const f = b.call('Fail');
    expect(s.sent).toEqual([]);
    s.open();
    expect(s.sent).toEqual([{ id: 1, method: 'Echo', args: [1, 'x'] }, { id: 2, method: 'Fail', args: [] }]);
    s.answer({ id: 2, error: 'engine not ready' });
    s.answer({ id: 1, result: [1, 'x'] });
    await expect(a).resolves.toEqual([1, 'x']);
    await expect(f).rejects.toBe('engine not ready');
  });

  it('delivers events and rejects every call once closed', async () => {
    const b = createBridge(wsEnv());
    const s = FakeSocket.last;
    const seen = [];
    const off = b.on('ui:mode', (d) => seen.push(d));
    s.open();
    s.answer({ event: 'ui:mode', data: { mini: true } });
    off();
    s.answer({ event: 'ui:mode', data: { mini: false } });
    expect(seen).toEqual([{ mini: true }]);
    const p = b.call('Slow');
    s.onclose();
    await expect(p).rejects.toBe('connection closed');
    await expect(b.call('Later')).rejects.toBe('connection closed');
  });
});

describe('quitting', () => {
  it('asks the shell: over the test transport and through the web view handler', () => {
    const b = createBridge(wsEnv());
    FakeSocket.last.open();
    b.quit();
    expect(FakeSocket.last.sent).toEqual([{ quit: true }]);
    const posted = [];
    const wv = createBridge({ webkit: { messageHandlers: { sov: {}, sovquit: { postMessage: (m) => posted.push(m) } } } });
    wv.quit();
    expect(posted).toEqual(['']);
  });

  it('closes the window without a shell', () => {
    let closed = 0;
    createBridge({ location: { search: '' }, close: () => closed++ }).quit();
    expect(closed).toBe(1);
  });
});

describe('bridge in the web view', () => {
  it('passes name and arguments, reads JSON answers and turns rejections into the error text', async () => {
    const posted = [];
    const answers = { ShowMixer: undefined, Levels: '{"peak":{"1":-6.5},"cue":null}', Name: '"Main"' };
    const handler = {
      postMessage(text) {
        const msg = JSON.parse(text);
        posted.push(msg);
        return msg.method === 'Fail' ? Promise.reject(new Error('bus 3 not found')) : Promise.resolve(answers[msg.method]);
      },
    };
    const b = createBridge({ webkit: { messageHandlers: { sov: handler } } });
    await expect(b.call('ShowMixer')).resolves.toBeNull();
    await expect(b.call('Levels')).resolves.toEqual({ peak: { 1: -6.5 }, cue: null });
    await expect(b.call('Name')).resolves.toBe('Main');
    await expect(b.call('Fail', 3)).rejects.toBe('bus 3 not found');
    expect(posted.map((m) => m.method)).toEqual(['ShowMixer', 'Levels', 'Name', 'Fail']);
    expect(posted[3].args).toEqual([3]);
  });
});

describe('bridge without a shell', () => {
  it('answers null', async () => {
    await expect(createBridge({ location: { search: '' } }).call('Levels')).resolves.toBeNull();
  });
});
