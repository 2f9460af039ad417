import { memo, useEffect, useRef, useState } from 'react';
import { useDismiss } from '../controls/useDismiss.js';
import { LANGUAGES, setLanguage, useLanguage } from '../i18n/index.js';

// The status bar's language choice. Its list opens upwards inside the page,
// as tall as the window allows and scrolling beyond: the web view's own menu
// for a select sat below the status bar and ran off the bottom of the screen.
function LanguagePicker() {
  const lang = useLanguage();
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  const list = useRef(null);
  useDismiss(open, (t) => !!box.current?.contains(t), () => setOpen(false));
  useEffect(() => {
    if (open) list.current?.querySelector('[aria-selected="true"]')?.focus();
  }, [open]);

  // Arrow keys move between the languages, as in a select.
  const onKey = (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...list.current.querySelectorAll('[role="option"]')];
    const at = items.indexOf(document.activeElement);
    items[Math.max(0, Math.min(items.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  const choose = (code) => {
    setLanguage(code);
    setOpen(false);
  };

  return (
    <span className="lang-picker" ref={box}>
      <button type="button" className="lang" title="Language" aria-haspopup="listbox" aria-expanded={open}
        data-testid="lang" onClick={() => setOpen(!open)}>
        {LANGUAGES.find((l) => l.code === lang)?.name ?? lang}
      </button>
      {open && (
        <span className="lang-list" role="listbox" aria-label="Language" ref={list} onKeyDown={onKey}>
          {LANGUAGES.map((l) => (
            <button key={l.code} type="button" role="option" lang={l.code} aria-selected={l.code === lang}
              className={l.code === lang ? 'on' : ''} onClick={() => choose(l.code)}>
              {l.name}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}

export default memo(LanguagePicker);
