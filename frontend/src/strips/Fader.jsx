import { memo, useRef } from 'react';
import { FADER, faderText, stepValue } from './edits.js';

const TRACK_PX = 180; // the height of the meter beside it

// Vertical fader -60 … +6 dB in 0.5 dB steps: drag the cap or the track,
// arrows step 0.5 dB (PageUp/PageDown 6 dB), double-click sets 0 dB.
function Fader({ value, onChange, label, disabled = false }) {
  const drag = useRef(null);
  const norm = (value - FADER.min) / (FADER.max - FADER.min);
  const set = (v) => {
    const next = stepValue(v, FADER);
    if (next !== value) onChange(next);
  };
  const fromY = (el, y) => {
    const r = el.getBoundingClientRect();
    return FADER.max - ((y - r.top) / r.height) * (FADER.max - FADER.min);
  };
  const down = (e) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const onCap = e.target.classList.contains('fader-cap');
    drag.current = { y: e.clientY, value, track: !onCap };
    if (!onCap) set(fromY(e.currentTarget, e.clientY));
  };
  const move = (e) => {
    const d = drag.current;
    if (!d) return;
    if (d.track) set(fromY(e.currentTarget, e.clientY));
    else set(d.value + ((d.y - e.clientY) / TRACK_PX) * (FADER.max - FADER.min));
  };
  const end = () => {
    drag.current = null;
  };
  const key = (e) => {
    const steps = { ArrowUp: 0.5, ArrowRight: 0.5, ArrowDown: -0.5, ArrowLeft: -0.5, PageUp: 6, PageDown: -6 };
    if (e.key in steps) set(value + steps[e.key]);
    else if (e.key === 'Home') set(FADER.max);
    else if (e.key === 'End') set(FADER.min);
    else return;
    e.preventDefault();
  };
  return (
    <div className="fader-col">
      <span className="fader-value mono">{faderText(value)}</span>
      <div className={disabled ? 'fader disabled' : 'fader'} role="slider" tabIndex={disabled ? -1 : 0} aria-label={label}
        aria-valuemin={FADER.min} aria-valuemax={FADER.max} aria-valuenow={value} aria-disabled={disabled}
        onPointerDown={down} onPointerMove={move} onPointerUp={end} onPointerCancel={end} onKeyDown={key}
        onDoubleClick={() => !disabled && set(0)} style={{ height: TRACK_PX }}>
        <div className="fader-zero" style={{ bottom: `${(-FADER.min / (FADER.max - FADER.min)) * 100}%` }} />
        <div className="fader-track" />
        <div className="fader-cap" style={{ bottom: `calc(${norm * 100}% - 9px)` }} />
      </div>
    </div>
  );
}

export default memo(Fader);
