import { memo, useEffect, useRef } from 'react';
import { stripLevel } from '../store/levels.js';
import { peakSegments, stepHold } from './meter-math.js';
import { drawOnFrames } from './meter-frames.js';
import { createSegmentBar } from './segment-bar.js';

// 20 segments over -60 … 0 dBFS with a falling hold; drawn from LevelStore.
function PeakMeter({ kind, id, height = 180 }) {
  const ref = useRef(null);
  useEffect(() => {
    const bar = createSegmentBar(ref.current);
    let hold = { seg: 0, since: 0 };
    const draw = (snap) => {
      const n = peakSegments(stripLevel(snap, kind, id));
      hold = stepHold(hold, n, performance.now());
      bar.draw(n, hold.seg);
    };
    return drawOnFrames(draw);
  }, [kind, id]);
  return <div className="meter peak" style={{ height }} ref={ref} data-testid={`peak-${kind}-${id}`} />;
}

export default memo(PeakMeter);
