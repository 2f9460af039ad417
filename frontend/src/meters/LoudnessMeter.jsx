import { memo, useEffect, useRef } from 'react';
import { useT } from '../i18n/index.js';
import { page } from '../store/page.js';
import { loudReading } from '../store/levels.js';
import { loudnessClass, loudSegments, loudValue, lraValue, measuredTime, stepHold, targetSegment } from './meter-math.js';
import { drawOnFrames } from './meter-frames.js';
import { createSegmentBar } from './segment-bar.js';

const LOUD_COLOURS = (i) => (i >= 16 ? 'red' : i >= 12 ? 'yellow' : 'green');

// Momentary loudness bar over -40 … -6 LUFS with the target marker, the
// short-term value in large type, I / LRA / TP / M rows and the reset.
// Everything below the bar is written by hand from LevelStore.
function LoudnessMeter({ kind, id, target, height = 180 }) {
  const t = useT();
  const barRef = useRef(null);
  const refs = useRef({});
  useEffect(() => {
    const bar = createSegmentBar(barRef.current, LOUD_COLOURS);
    let hold = { seg: 0, since: 0 };
    const shown = {};
    const put = (key, text, cls) => {
      const el = refs.current[key];
      if (!el) return;
      if (shown[key] !== text) {
        el.textContent = text;
        shown[key] = text;
      }
      if (cls !== undefined && shown[`${key}.cls`] !== cls) {
        el.className = cls;
        shown[`${key}.cls`] = cls;
      }
    };
    const draw = (snap) => {
      const r = loudReading(snap, kind, id) ?? {};
      const m = typeof r.m === 'number' ? r.m : -120;
      const s = typeof r.s === 'number' ? r.s : -120;
      const n = loudSegments(m);
      hold = stepHold(hold, n, performance.now());
      bar.draw(n, hold.seg);
      put('s', loudValue(s), `lufs-s ${loudnessClass(s, target)}`);
      put('i', loudValue(r.i));
      put('lra', lraValue(r.lra));
      put('tp', loudValue(r.tp), typeof r.tp === 'number' && r.tp > -1 ? 'hot' : '');
      put('m', loudValue(r.m));
      put('sec', `↺ ${measuredTime(r.sec)}`);
    };
    return drawOnFrames(draw);
  }, [kind, id, target]);

  const mark = targetSegment(target);
  const set = (key) => (el) => {
    refs.current[key] = el;
  };
  return (
    <div className="lufs" data-testid={`lufs-${kind}-${id}`}>
      <div className="meter loud" style={{ height }}>
        <div className="segs" ref={barRef} />
        <div className="target" style={{ bottom: `${(mark / 20) * 100}%` }} />
      </div>
      <div className="lufs-read">
        <div title={t('lufs.short')} ref={set('s')} className="lufs-s" />
        <div className="lufs-row" title={t('lufs.integrated')}>
          I <span ref={set('i')} />
        </div>
        <div className="lufs-row" title={t('lufs.range')}>
          LRA <span ref={set('lra')} />
        </div>
        <div className="lufs-row" title={t('lufs.truepeak')}>
          TP <span ref={set('tp')} />
        </div>
        <div className="lufs-row">
          M <span ref={set('m')} />
        </div>
        <button type="button" className="lufs-reset" title={t('lufs.reset')} ref={set('sec')}
          onClick={() => page.call('ResetLoudness', kind, id).catch(() => {})} />
      </div>
    </div>
  );
}

export default memo(LoudnessMeter);
