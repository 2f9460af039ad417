import { useRef, useState } from 'react';
import { cancelsEdit } from '../controls/useEscape.js';

// A name that turns into an edit field on double-click: Enter or leaving the
// field commits, Escape cancels. The field's removal blurs it, so a commit
// counts only while the edit is still open. `allowEmpty` lets a label be
// cleared.
export default function Rename({ value, title, placeholder, className, allowEmpty = false, onCommit, children }) {
  const [edit, setEdit] = useState(null);
  const open = useRef(false);
  if (edit === null) {
    return (
      <div className={className} title={title} onDoubleClick={() => {
        open.current = true;
        setEdit(value ?? '');
      }}>
        {children}
      </div>
    );
  }
  const close = () => {
    open.current = false;
    setEdit(null);
  };
  const commit = () => {
    if (!open.current) return;
    const next = edit.trim();
    close();
    if (next !== (value ?? '') && (allowEmpty || next)) onCommit(next);
  };
  return (
    <input className={`${className} rename`} autoFocus value={edit} placeholder={placeholder}
      onChange={(e) => setEdit(e.target.value)} onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else cancelsEdit(e, true, close);
      }} />
  );
}
