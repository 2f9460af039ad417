import { useState } from 'react';
import { cancelsEdit } from '../controls/useEscape.js';

// A number typed in full before it counts: Enter or leaving the field hands
// the text to `parse` (which clamps and fills in defaults).
export default function NumberField({ value, min, max, step, title, label, parse, onCommit }) {
  const [text, setText] = useState(null);
  const commit = () => {
    if (text === null) return;
    const v = parse(text);
    setText(null);
    if (v !== value) onCommit(v);
  };
  return (
    <input type="number" className="num mono" min={min} max={max} step={step} title={title} aria-label={label}
      value={text ?? String(value)} onChange={(e) => setText(e.target.value)} onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else cancelsEdit(e, text !== null, () => setText(null));
      }} />
  );
}
