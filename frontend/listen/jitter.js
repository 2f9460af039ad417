// The live player's jitter buffer: a queue of decoded 10 ms frames
// (interleaved stereo) played exactly as decoded. It waits until the chosen
// delay is buffered, drops whole frames when too much piles up, and counts a
// dropout when the queue runs dry. Shared by both outputs of the player (the
// audio worklet and the script processor), which call `pull` once a block.
const RATE = 48000;

export class JitterBuffer {
  constructor() {
    this.queue = [];
    this.pos = 0; // samples of queue[0] already played
    this.target = 80;
    this.primed = false;
    this.dropouts = 0;
    this.peak = 0;
  }

  push(pcm) {
    this.queue.push(pcm);
  }

  // Empties the queue; with `counters` also forgets dropouts and peak.
  reset(counters = false) {
    this.queue = [];
    this.pos = 0;
    this.primed = false;
    if (counters) {
      this.dropouts = 0;
      this.peak = 0;
    }
  }

  bufferedMs() {
    let samples = -this.pos;
    for (const f of this.queue) samples += f.length;
    return samples / 2 / (RATE / 1000);
  }

  // Fills the channels `l` and `r` of one output block.
  pull(l, r) {
    const n = l.length;
    let buffered = this.bufferedMs();
    if (!this.primed) {
      l.fill(0);
      r.fill(0);
      this.primed = buffered >= this.target;
      return;
    }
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

  stats() {
    return { buffered: this.bufferedMs(), peak: this.peak, dropouts: this.dropouts };
  }
}
