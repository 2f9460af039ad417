// The live player's audio output: the jitter buffer played on the audio
// thread by an audio worklet where the browser offers one (secure pages:
// HTTPS or localhost), else by a script processor of 512-frame blocks, which
// every page has (a phone opening the mixer's plain-HTTP address on the
// network). Both answer the same small interface.
import { JitterBuffer } from './jitter.js';
import workletURL from './player-worklet.js?worker&url';

const SCRIPT_FRAMES = 512;
const WORKLET_FRAMES = 128;

// The output in `ctx`, connected to its destination:
// { frames (per block: the output's own delay), push(pcm), reset(counters),
//   setTarget(ms), stats() -> { buffered, peak, dropouts } }.
// `reset` empties the queue; with `counters` also the dropouts and the peak.
export function liveOutput(ctx) {
  return ctx.audioWorklet ? workletOutput(ctx) : scriptOutput(ctx);
}

async function workletOutput(ctx) {
  await ctx.audioWorklet.addModule(workletURL);
  const node = new AudioWorkletNode(ctx, 'live-player', { numberOfInputs: 0, outputChannelCount: [2] });
  const idle = { buffered: 0, peak: 0, dropouts: 0 };
  let last = idle;
  node.port.onmessage = (e) => (last = e.data);
  node.connect(ctx.destination);
  return {
    frames: WORKLET_FRAMES,
    push: (pcm) => node.port.postMessage({ pcm }, [pcm.buffer]),
    reset: (counters) => {
      if (counters) last = idle;
      node.port.postMessage({ reset: true, counters });
    },
    setTarget: (ms) => node.port.postMessage({ target: ms }),
    stats: () => last,
  };
}

function scriptOutput(ctx) {
  const jitter = new JitterBuffer();
  const node = ctx.createScriptProcessor(SCRIPT_FRAMES, 0, 2);
  node.onaudioprocess = (e) => jitter.pull(e.outputBuffer.getChannelData(0), e.outputBuffer.getChannelData(1));
  node.connect(ctx.destination);
  return {
    frames: SCRIPT_FRAMES,
    push: (pcm) => jitter.push(pcm),
    reset: (counters) => jitter.reset(counters),
    setTarget: (ms) => (jitter.target = ms),
    stats: () => jitter.stats(),
  };
}
