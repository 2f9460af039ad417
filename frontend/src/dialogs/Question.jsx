import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { useEscape } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { questions } from '../store/questions.js';
import './dialogs.css';

// The question or notice the page is asking, drawn over every view in the
// page's language and look. Enter answers OK (a focused button answers for
// itself), Escape and a click beside the dialog answer Cancel; focus goes
// back where it was.
export default function Question() {
  const t = useT();
  const q = useSyncExternalStore(questions.subscribe, questions.current);
  const okRef = useRef(null);
  const before = useRef(null);

  useEscape(() => questions.answer(false), q !== null);

  useLayoutEffect(() => {
    if (!q) return undefined;
    before.current = document.activeElement;
    okRef.current?.focus();
    return () => {
      const el = before.current;
      if (el instanceof HTMLElement && el.isConnected) el.focus();
    };
  }, [q]);

  useEffect(() => {
    if (!q) return undefined;
    const onKey = (e) => {
      if (e.key !== 'Enter' || (e.target instanceof HTMLButtonElement && e.target.closest('.question'))) return;
      e.preventDefault();
      e.stopPropagation();
      questions.answer(true);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [q]);

  if (!q) return null;
  return createPortal(
    <div className="modal-backdrop question-backdrop" onMouseDown={(e) => e.target === e.currentTarget && questions.answer(false)}
      onContextMenu={(e) => e.stopPropagation()}>
      <div className="modal question" role="alertdialog" aria-modal="true" aria-label="Sorvane X"
        aria-describedby="question-text" data-testid="question">
        <p id="question-text" className="question-text">{q.text}</p>
        <div className="question-buttons">
          {q.cancel && (
            <button type="button" onClick={() => questions.answer(false)}>{t('ask.cancel')}</button>
          )}
          <button type="button" className="primary" ref={okRef} onClick={() => questions.answer(true)}>
            {t('ask.ok')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
