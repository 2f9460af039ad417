import { memo } from 'react';
import { useT } from '../i18n/index.js';
import PeakMeter from '../meters/PeakMeter.jsx';
import { page, useOffered, usePage } from '../store/page.js';
import { EqSection } from '../eq/index.js';
import { chooseCue, cueOptions } from './edits.js';
import Fader from './Fader.jsx';
import LimiterRow from './LimiterRow.jsx';
import OsVolume from './OsVolume.jsx';
import OutputSelect from './OutputSelect.jsx';

const change = (fields) => page.changeCue(fields);

// The cue output for pre-fader listening: device, limiter, mute, fader and
// peak meter. Disabled while the application object has no cue. It follows
// its record; the device list only in its output select.
function CueStrip() {
  const t = useT();
  const cue = usePage((s) => s.cue);
  const canCue = useOffered('SetCue');
  return (
    <div className={canCue ? 'strip cue-strip' : 'strip cue-strip off'} data-testid="cue">
      <fieldset className="strip-body" disabled={!canCue}>
        <div className="strip-name cue-name" title={t('cue.title')}>CUE 🎧</div>
        <OutputSelect label="cue device" value={cue.deviceId} options={(outputs) => cueOptions(cue, outputs, t)}
          choose={chooseCue} onChange={change} />
        <OsVolume deviceId={cue.deviceId} at={null} call={page.call} title={t('osvol.title')} />
        <p className="hint cue-hint">{t('cue.hint')}</p>
        <EqSection title="CUE" mode={cue.eqMode} gains={cue.eqGains} onChange={change} />
        <LimiterRow limiterOff={cue.limiterOff} kind="cue" onChange={change} />
        <div className="switches">
          <button type="button" className={cue.mute ? 'sw mute on' : 'sw mute'} aria-pressed={cue.mute}
            onClick={() => change({ mute: !cue.mute })}>MUTE</button>
        </div>
        <div className="fader-meter">
          <Fader value={cue.faderDB} label="CUE fader" disabled={!canCue} onChange={(faderDB) => change({ faderDB })} />
          <div className="meter-block">
            <div className="meter-mode">
              <button type="button" className="on" disabled>PEAK</button>
            </div>
            <div className="meter-spacer" />
            <PeakMeter kind="cue" id={0} />
          </div>
        </div>
      </fieldset>
      {/* An empty foot keeps the fader level with the other strips'. */}
      <div className="strip-foot" aria-hidden="true">
        <button type="button" className="foot-btn" tabIndex={-1} style={{ visibility: 'hidden' }}>✕</button>
      </div>
    </div>
  );
}

export default memo(CueStrip);
