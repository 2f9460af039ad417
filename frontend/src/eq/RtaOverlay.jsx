import { memo, useEffect, useRef } from 'react';
import { page } from '../store/page.js';
import { RTA_POLL_MS, createPeakHold, rtaHeight } from './rta.js';

// dB marks of the analyser's own scale, with their height in % of the track.
export const RTA_SCALE = [-6, -24, -42, -60, -78].map((db) => [db, rtaHeight(db)]);
const BANDS = 31;

// The analyser behind the bands: switched on in the engine while shown,
// polled every 50 ms; bars and peak-hold lines are written straight into
// their elements' transforms, so a poll redraws no React tree and lays
// nothing out.
function RtaOverlay({ kind, id }) {
  const box = useRef(null);

  useEffect(() => {
    const bars = [...box.current.querySelectorAll('.rta-bar')];
    const holds = [...box.current.querySelectorAll('.rta-hold')];
    const hold = createPeakHold();
    let busy = false;
    let live = true;
    const draw = (levels) => {
      const held = hold.update(levels, performance.now());
      for (let i = 0; i < BANDS; i++) {
        // Transforms only: no layout, the compositor moves them.
        bars[i].style.transform = `scaleY(${rtaHeight(levels[i]) / 100})`;
        const h = rtaHeight(held[i]);
        holds[i].style.transform = `translateY(${100 - h}%)`;
        holds[i].style.visibility = h > 0 ? 'visible' : 'hidden';
      }
    };
    page.call('SetRTA', kind, id, true).catch(() => {});
    const timer = setInterval(() => {
      if (busy) return; // a slow answer: skip a tick rather than queue up
      busy = true;
      page.call('RTALevels', kind, id).then(
        (levels) => {
          busy = false;
          if (live && Array.isArray(levels) && levels.length > 0) draw(levels);
        },
        () => {
          busy = false;
        },
      );
    }, RTA_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      page.call('SetRTA', kind, id, false).catch(() => {});
    };
  }, [kind, id]);

  return (
    <div className="rta" ref={box} aria-hidden="true">
      {Array.from({ length: BANDS }, (_, i) => (
        <div key={i} className="rta-col">
          <i className="rta-bar" />
          <b className="rta-hold" />
        </div>
      ))}
    </div>
  );
}

export default memo(RtaOverlay);
