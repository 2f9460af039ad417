// A column of 20 segment elements whose classes are written only when they
// change. Meters draw through it from LevelStore without React.
import { SEGMENTS, segmentColour, segmentState } from './meter-math.js';

// Counts class writes, for the page's performance figures.
export const meterStats = { writes: 0 };

export function createSegmentBar(container, colourOf = segmentColour) {
  const segs = [];
  const last = [];
  container.replaceChildren();
  for (let i = SEGMENTS - 1; i >= 0; i--) {
    const el = document.createElement('div');
    el.className = 'seg';
    container.appendChild(el);
    segs[i] = el;
    last[i] = 'seg';
  }
  return {
    // n lit segments and the hold segment count.
    draw(n, holdSeg) {
      for (let i = 0; i < SEGMENTS; i++) {
        const st = segmentState(i, n, holdSeg);
        const cls = st ? `seg ${st} ${colourOf(i)}` : 'seg';
        if (cls !== last[i]) {
          segs[i].className = cls;
          last[i] = cls;
          meterStats.writes++;
        }
      }
    },
  };
}
