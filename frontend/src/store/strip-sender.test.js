import { describe, expect, it } from 'vitest';
import { createStripSender } from './strip-sender.js';

// A call whose answers the test releases one by one.
function heldCalls() {
  const sent = [];
  const call = (method, ...args) =>
    new Promise((resolve, reject) => sent.push({ method, args, resolve, reject }));
  return { sent, call };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('strip update sender', () => {
  it('keeps one update per strip in flight and sends only the latest when it answers', async () => {
    const { sent, call } = heldCalls();
    const s = createStripSender(call);
    s.send('ch:1', 'UpdateChannel', { faderDB: -10 });
    s.send('ch:1', 'UpdateChannel', { faderDB: -8 });
    s.send('ch:1', 'UpdateChannel', { faderDB: -6 });
    s.send('bus:0', 'SetBus', { faderDB: 1 });
    expect(sent.map((c) => c.args[0].faderDB)).toEqual([-10, 1]);
    sent[0].resolve(null);
    await flush();
    expect(sent.map((c) => c.args[0].faderDB)).toEqual([-10, 1, -6]);
    sent[2].resolve(null);
    await flush();
    expect(sent).toHaveLength(3);
    expect(s.inFlight('ch:1')).toBe(false);
  });

  it('goes on after a failed update', async () => {
    const { sent, call } = heldCalls();
    const s = createStripSender(call);
    s.send('ch:1', 'UpdateChannel', { faderDB: -10 });
    s.send('ch:1', 'UpdateChannel', { faderDB: -3 });
    sent[0].reject('engine not ready');
    await flush();
    expect(sent.map((c) => c.args[0].faderDB)).toEqual([-10, -3]);
  });

  it('drops the waiting record of a forgotten strip', async () => {
    const { sent, call } = heldCalls();
    const s = createStripSender(call);
    s.send('ch:1', 'UpdateChannel', { faderDB: -10 });
    s.send('ch:1', 'UpdateChannel', { faderDB: -3 });
    s.forget('ch:1');
    sent[0].resolve(null);
    await flush();
    expect(sent).toHaveLength(1);
  });

  it('survives a call that throws', async () => {
    const s = createStripSender(() => {
      throw new Error('no bridge');
    });
    s.send('cue', 'SetCue', {});
    await flush();
    expect(s.inFlight('cue')).toBe(false);
  });
});
