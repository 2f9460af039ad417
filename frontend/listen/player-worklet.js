// The live player's output on the audio thread (secure pages only): the
// jitter buffer fed with decoded frames by the page, reporting its state
// about four times a second.
import { JitterBuffer } from './jitter.js';

class LivePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.jitter = new JitterBuffer();
    this.blocks = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.pcm) this.jitter.push(m.pcm);
      if (m.target) this.jitter.target = m.target;
      if (m.reset) this.jitter.reset(m.counters);
    };
  }

  process(_inputs, outputs) {
    const [l, r] = outputs[0];
    this.jitter.pull(l, r);
    if (++this.blocks % 94 === 0) this.port.postMessage(this.jitter.stats());
    return true;
  }
}

registerProcessor('live-player', LivePlayer);
