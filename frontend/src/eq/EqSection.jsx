import { memo, useState } from 'react';
import Knob from '../controls/Knob.jsx';
import { useT } from '../i18n/index.js';
import { MODES, bandCount, fitGains, knobText, modeChange, previewBar, withBand } from './bands.js';
import GraphicEditor from './GraphicEditor.jsx';
import './eq.css';

const KNOBS = { 1: ['LOW', 'HIGH'], 2: ['LOW', 'MID', 'HIGH'] };
const round1 = (v) => Math.round(v * 10) / 10 + 0;

// The graphic equaliser section of a strip: mode select, knobs for the 2-
// and 3-band modes, a band preview that opens the editor for 11 and 31 bands.
// `kind` is the analyser kind ("ch", "bus", or absent for the cue) with its
// `id`; `onChange` takes the changed record fields {eqMode, eqGains}.
function EqSection({ title, kind, id, mode, gains, onChange }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const bands = bandCount(mode);
  const knobs = KNOBS[mode];

  return (
    <div className="eq-section">
      <div className="row">
        <span className="section-label">EQ</span>
        <select aria-label="EQ mode" value={mode} onChange={(e) => onChange(modeChange(mode, gains, Number(e.target.value)))}>
          {MODES.map(([m, label]) => <option key={m} value={m}>{label}</option>)}
        </select>
      </div>
      {knobs && (
        <div className="knob-row eq-knobs">
          {knobs.map((label, i) => (
            <Knob key={label} label={label} value={fitGains(gains, knobs.length)[i]} min={-12} max={12} format={knobText}
              size={knobs.length === 2 ? 40 : 34} colour="var(--green)"
              onChange={(g) => onChange({ eqGains: withBand(gains, Math.max(knobs.length, gains?.length ?? 0), i, round1(g)) })} />
          ))}
        </div>
      )}
      {bands > 0 && (
        <button type="button" className="eq-preview" title={t('eq.edit')} onClick={() => setOpen(true)}>
          {fitGains(gains, bands).map((g, i) => {
            const bar = previewBar(g);
            return (
              <span key={i} className="col">
                <i className={bar.up ? 'up' : 'down'} style={{ height: `${bar.height}%` }} />
              </span>
            );
          })}
          <b>EDIT</b>
        </button>
      )}
      {open && bands > 0 && (
        <GraphicEditor title={title} kind={kind} id={id} bands={bands} gains={gains}
          onGains={(eqGains) => onChange({ eqGains })} onClose={() => setOpen(false)} />
      )}
    </div>
  );
}

export default memo(EqSection);
