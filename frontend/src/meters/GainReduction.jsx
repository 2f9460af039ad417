import { memo, useEffect, useRef } from 'react';
import { drawOnFrames } from './meter-frames.js';
import { gainReductionText } from './meter-math.js';

// Limiter gain reduction of bus `index` (kind "bus") or of the cue.
function GainReduction({ kind, index }) {
  const ref = useRef(null);
  useEffect(() => {
    let shown = null;
    const draw = (snap) => {
      const text = gainReductionText(kind === 'cue' ? snap.cueGR : snap.gainRed?.[index]);
      if (text !== shown && ref.current) ref.current.textContent = shown = text;
    };
    return drawOnFrames(draw);
  }, [kind, index]);
  return <span className="gr mono" ref={ref} />;
}

export default memo(GainReduction);
