import { memo, useEffect } from 'react';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import LoudnessMeter from './LoudnessMeter.jsx';
import PeakMeter from './PeakMeter.jsx';

// Loudness targets shared by every strip: value, label, hint key.
export const LUFS_TARGETS = [
  [-18, '−18', 'lufs.hint.m18'],
  [-23, '−23', 'lufs.hint.m23'],
  [-24, '−24', 'lufs.hint.m24'],
  [-20, '−20', 'lufs.hint.m20'],
  [-16, '−16', 'lufs.hint.m16'],
  [-14, '−14', 'lufs.hint.m14'],
];

const setLoudness = (kind, id, on) => page.call('SetLoudness', kind, id, on).catch(() => {});

// PEAK / LUFS switch with the chosen meter. `onToggleLufs(on)` changes the
// strip's meterLufs through its whole-record update.
function MeterBlock({ kind, id, meterLufs, onToggleLufs, height = 180 }) {
  const t = useT();
  const target = usePage((s) => s.lufsTarget);
  const loudness = useOffered('SetLoudness', 'ResetLoudness');
  const lufs = !!meterLufs;

  useEffect(() => {
    if (!loudness) return undefined;
    setLoudness(kind, id, lufs);
    return () => setLoudness(kind, id, false);
  }, [kind, id, lufs, loudness]);

  return (
    <div className="meter-block">
      <div className="meter-mode">
        <button type="button" className={lufs ? '' : 'on'} title={t('meter.peak.title')}
          onClick={() => lufs && onToggleLufs(false)}>
          PEAK
        </button>
        <button type="button" className={lufs ? 'on' : ''} title={t('meter.lufs.title')} disabled={!loudness && !lufs}
          onClick={() => !lufs && onToggleLufs(true)}>
          LUFS
        </button>
      </div>
      {lufs ? (
        <>
          <select className="lufs-target" title={t('lufs.target.title')} value={target}
            onChange={(e) => page.set({ lufsTarget: Number(e.target.value) })}>
            {LUFS_TARGETS.map(([v, label, hint]) => (
              <option key={v} value={v} title={t(hint)}>{`${label} LUFS`}</option>
            ))}
          </select>
          <LoudnessMeter kind={kind} id={id} target={target} height={height} />
        </>
      ) : (
        <>
          <div className="meter-spacer" />
          <PeakMeter kind={kind} id={id} height={height} />
        </>
      )}
    </div>
  );
}

export default memo(MeterBlock);
