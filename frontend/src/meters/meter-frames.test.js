import { describe, expect, it, vi } from 'vitest';
import { createLevelStore } from '../store/levels.js';
import { createMeterFrames } from './meter-frames.js';

// A page whose display frames the test runs by hand; none run while it is
// hidden, as in a browser.
function setup() {
  const store = createLevelStore();
  const frames = [];
  const drawOnFrames = createMeterFrames(store, (fn) => frames.push(fn));
  const runFrame = () => frames.splice(0).forEach((fn) => fn());
  return { store, frames, drawOnFrames, runFrame };
}

describe('meter frames', () => {
  it('draws at once, then once per frame with the latest answer', () => {
    const { store, frames, drawOnFrames, runFrame } = setup();
    const seen = [];
    drawOnFrames((snap) => seen.push(snap.cue));
    expect(seen).toEqual([-120]);
    store.set({ cue: -20 });
    store.set({ cue: -10 });
    expect(seen).toEqual([-120]);
    expect(frames).toHaveLength(1);
    runFrame();
    expect(seen).toEqual([-120, -10]);
  });

  it('draws nothing while no frame comes (hidden page), and the latest levels when one does', () => {
    const { store, drawOnFrames, runFrame } = setup();
    const draw = vi.fn();
    drawOnFrames(draw);
    for (let i = 0; i < 10; i++) store.set({ cue: -i });
    expect(draw).toHaveBeenCalledTimes(1);
    runFrame();
    expect(draw).toHaveBeenCalledTimes(2);
    expect(draw).toHaveBeenLastCalledWith({ cue: -9 });
  });

  it('every meter draws in the same frame; a removed one no longer draws, a failing one stops no other', () => {
    const { store, drawOnFrames, runFrame } = setup();
    const a = vi.fn();
    const b = vi.fn();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    let drawn = 0;
    drawOnFrames(() => {
      if (drawn++ > 0) throw new Error('broken meter'); // breaks once drawing in frames
    });
    const stopA = drawOnFrames(a);
    drawOnFrames(b);
    stopA();
    store.set({ cue: -3 });
    runFrame();
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    expect(err).toHaveBeenCalled();
    err.mockRestore();
  });

  it('lets go of the store when the last meter goes', () => {
    const { store, frames, drawOnFrames } = setup();
    const stop = drawOnFrames(() => {});
    stop();
    store.set({ cue: -3 });
    expect(frames).toHaveLength(0);
  });
});
