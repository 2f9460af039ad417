import { memo, useEffect, useRef } from 'react';
import { stripLevel } from '../store/levels.js';
import { peakSegments, segmentColour, stepHold } from './meter-math.js';
import { drawOnFrames } from './meter-frames.js';
import { createMeterCanvas } from './meter-canvas.js';

// 20 segments over -60 … 0 dBFS with a falling hold; drawn from LevelStore.
function PeakMeter({ kind, id, height = 180 }) {
  const ref = useRef(null);
  useEffect(() => {
    const bar = createMeterCanvas(ref.current, { colourOf: segmentColour });
    let hold = { seg: 0, since: 0 };
    const draw = (snap) => {
      const n = peakSegments(stripLevel(snap, kind, id));
      hold = stepHold(hold, n, performance.now());
      bar.draw(n, hold.seg);
    };
    const stop = drawOnFrames(draw);
    return () => {
      stop();
      bar.stop();
    };
  }, [kind, id]);
  return <canvas className="meter-canvas peak" style={{ height }} ref={ref} data-testid={`peak-${kind}-${id}`} />;
}

export default memo(PeakMeter);
