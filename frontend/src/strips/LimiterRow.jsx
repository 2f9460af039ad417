import GainReduction from '../meters/GainReduction.jsx';

// LIMITER check box (checked while the limiter is in) and its gain reduction.
export default function LimiterRow({ limiterOff, kind, index, onChange }) {
  return (
    <div className="row limiter-row">
      <label className="check">
        <input type="checkbox" checked={!limiterOff} onChange={(e) => onChange({ limiterOff: !e.target.checked })} />
        LIMITER
      </label>
      <GainReduction kind={kind} index={index} />
    </div>
  );
}
