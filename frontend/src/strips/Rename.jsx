import { useState } from 'react';

// A name that turns into an edit field on double-click: Enter or leaving the
// field commits, Escape cancels. `allowEmpty` lets a label be cleared.
export default function Rename({ value, title, placeholder, className, allowEmpty = false, onCommit, children }) {
  const [edit, setEdit] = useState(null);
  if (edit === null) {
    return (
      <div className={className} title={title} onDoubleClick={() => setEdit(value ?? '')}>
        {children}
      </div>
    );
  }
  const commit = () => {
    const next = edit.trim();
    setEdit(null);
    if (next !== (value ?? '') && (allowEmpty || next)) onCommit(next);
  };
  return (
    <input className={`${className} rename`} autoFocus value={edit} placeholder={placeholder}
      onChange={(e) => setEdit(e.target.value)} onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') setEdit(null);
      }} />
  );
}
