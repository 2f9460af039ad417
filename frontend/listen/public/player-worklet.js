// The live player's output: a queue of decoded 10 ms frames (interleaved
// stereo) played as decoded, with a jitter buffer of the chosen size. It
// waits until the buffer is filled, drops whole frames when too much piles
// up, and counts a dropout when the queue runs dry.
const RATE = 48000;

class LivePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.pos = 0; // samples of queue[0] already played
    this.target = 80;
    this.primed = false;
    this.dropouts = 0;
    this.peak = 0;
    this.blocks = 0;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.pcm) this.queue.push(m.pcm);
      if (m.target) this.target = m.target;
      if (m.reset) {
        this.queue = [];
        this.pos = 0;
        this.primed = false;
      }
    };
  }

  bufferedMs() {
    let samples = -this.pos;
    for (const f of this.queue) samples += f.length;
    return samples / 2 / (RATE / 1000);
  }

  process(_inputs, outputs) {
    const [l, r] = outputs[0];
    const n = l.length;
    let buffered = this.bufferedMs();
    if (!this.primed) {
      l.fill(0);
      r.fill(0);
      this.primed = buffered >= this.target;
    } else {
      if (buffered > this.target + 60) {
        while (buffered > this.target && this.queue.length > 1) {
          this.queue.shift();
          this.pos = 0;
          buffered = this.bufferedMs();
        }
      }
      let peak = 0;
      for (let i = 0; i < n; i++) {
        const f = this.queue[0];
        if (!f) {
          l.fill(0, i);
          r.fill(0, i);
          this.primed = false;
          this.dropouts++;
          break;
        }
        l[i] = f[this.pos];
        r[i] = f[this.pos + 1];
        peak = Math.max(peak, Math.abs(l[i]), Math.abs(r[i]));
        this.pos += 2;
        if (this.pos >= f.length) {
          this.queue.shift();
          this.pos = 0;
        }
      }
      this.peak = Math.max(0.85 * this.peak, peak);
    }
    // About four reports a second.
    if (++this.blocks % 94 === 0) {
      this.port.postMessage({ buffered: this.bufferedMs(), peak: this.peak, dropouts: this.dropouts });
    }
    return true;
  }
}

registerProcessor('live-player', LivePlayer);
