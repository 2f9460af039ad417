import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n/index.js';
import { recordKeys } from './key-recorder.js';
import { modifierNames, recordKey, showCombo, statusErrorKey } from './shortcuts.js';

// One recordable global shortcut. While it records, the registered
// shortcuts are suspended (so the desktop hands every combination to the
// page) and every key press goes to this field and nowhere else
// (key-recorder.js): Escape cancels the recording, not the dialog.
export default function ShortcutField({ keys, status, onChange, suspend }) {
  const t = useT();
  const [recording, setRecording] = useState(false);
  const [hint, setHint] = useState(false);
  const recRef = useRef(false);

  // Answers when the shortcuts are registered again: a new binding is sent
  // only then, or it would be answered "suspended".
  const stop = () => {
    if (!recRef.current) return Promise.resolve();
    recRef.current = false;
    setRecording(false);
    setHint(false);
    return suspend(false);
  };
  const start = () => {
    recRef.current = true;
    setRecording(true);
    suspend(true);
  };

  useEffect(() => {
    if (!recording) return undefined;
    return recordKeys((e) => {
      const r = recordKey(e);
      if (r.kind === 'ignore') return;
      if (r.kind === 'needMod') {
        setHint(true);
        return;
      }
      const done = stop();
      if (r.kind === 'clear') done.then(() => onChange(''));
      if (r.kind === 'set') done.then(() => onChange(r.keys));
    });
  }, [recording]); // eslint-disable-line react-hooks/exhaustive-deps

  // Closing the dialog while recording gives the shortcuts back.
  useEffect(() => () => recRef.current && suspend(false), []); // eslint-disable-line react-hooks/exhaustive-deps

  const errKey = keys && !recording ? statusErrorKey(status) : null;
  const cls = ['shortcut', recording && 'recording', errKey && 'error', keys && 'set'].filter(Boolean).join(' ');
  return (
    <div className="shortcut-field">
      <div className="shortcut-row">
        <button type="button" className={cls} title={errKey ? t(errKey) : t('ctl.keys.fieldTitle')}
          onClick={() => (recording ? stop() : start())} onBlur={stop}>
          {recording ? t('ctl.press') : keys ? showCombo(keys, modifierNames(t)) : '—'}
        </button>
        {keys && !recording ? (
          <button type="button" className="shortcut-clear" title={t('ctl.keys.clear')} onClick={() => onChange('')}>
            ✕
          </button>
        ) : (
          <span className="shortcut-clear" />
        )}
      </div>
      {recording && hint && <div className="shortcut-hint">{t('ctl.need.win')}</div>}
      {errKey && <div className="shortcut-err">{t(errKey)}</div>}
    </div>
  );
}
