import { useState } from 'react';
import { cancelsEdit } from '../controls/useEscape.js';

// A text field whose edit counts only when it is left or Enter is pressed:
// `onCommit` gets the typed text, and the field shows `value` again (the
// stored value once the change has landed). Escape drops the edit.
export default function CommitField({ value, onCommit, filter, ...props }) {
  const [text, setText] = useState(null);
  const commit = () => {
    if (text === null) return;
    setText(null);
    onCommit(text);
  };
  return (
    <input type="text" {...props} value={text ?? value} onBlur={commit}
      onChange={(e) => setText(filter ? filter(e.target.value) : e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else cancelsEdit(e, text !== null, () => setText(null));
      }} />
  );
}
