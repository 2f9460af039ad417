import { memo, useRef } from 'react';

const TRAVEL_PX = 150; // vertical drag over the whole range
const oneDecimal = (v) => v.toFixed(1);

function polar(cx, cy, r, deg) {
  const a = ((deg - 90) * Math.PI) / 180;
  return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}
function arc(cx, cy, r, from, to) {
  const [x1, y1] = polar(cx, cy, r, from);
  const [x2, y2] = polar(cx, cy, r, to);
  return `M ${x1} ${y1} A ${r} ${r} 0 ${to - from > 180 ? 1 : 0} 1 ${x2} ${y2}`;
}

// Value from a vertical drag: 150 px of travel cover the whole range.
export function dragValue(start, startY, y, min, max) {
  return Math.min(max, Math.max(min, start + ((startY - y) / TRAVEL_PX) * (max - min)));
}

// Rotary knob: drag up/down, double-click for the default.
function Knob({ label, value, min, max, def = 0, format = oneDecimal, size = 44, disabled = false, colour, onChange }) {
  const drag = useRef(null);
  const norm = max > min ? (value - min) / (max - min) : 0;
  const angle = -135 + 270 * norm;
  const c = size / 2;
  const r = size / 2 - 4;
  const [ix, iy] = polar(c, c, r * 0.62, angle);

  const onPointerDown = (e) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { value, y: e.clientY };
  };
  const onPointerMove = (e) => {
    if (!drag.current) return;
    onChange(dragValue(drag.current.value, drag.current.y, e.clientY, min, max));
  };
  const end = () => {
    drag.current = null;
  };

  return (
    <div className={disabled ? 'knob disabled' : 'knob'} title={`${label}: ${format(value)}`}>
      <svg width={size} height={size} onPointerDown={onPointerDown} onPointerMove={onPointerMove}
        onPointerUp={end} onPointerCancel={end} onDoubleClick={() => !disabled && onChange(def)}>
        <circle cx={c} cy={c} r={r - 3} className="knob-bg" />
        <path d={arc(c, c, r, -135, 135)} className="knob-track" />
        {norm > 0.005 && (
          <path d={arc(c, c, r, -135, angle)} className="knob-value"
            style={disabled ? undefined : { stroke: colour }} />
        )}
        <line x1={c} y1={c} x2={ix} y2={iy} className="knob-ind" />
      </svg>
      <div className="knob-label">{label}</div>
      <div className="knob-read mono">{format(value)}</div>
    </div>
  );
}

export default memo(Knob);
