import { useEffect, useState } from 'react';
import { on } from '../bridge.js';
import { useT } from '../i18n/index.js';
import { page, useOffered } from '../store/page.js';
import { notchText } from './feedback.js';

const NONE = [];
const notchList = (v) => (Array.isArray(v) ? v : NONE);

// The feedback suppressor of an input (id null: none): its state when the
// editor opens, notches as the engine reports them, and the two switches.
export function useFeedback(id) {
  const offered = useOffered('FeedbackState', 'SetFeedback', 'ClearFeedback');
  const [state, setState] = useState({ on: false, fixed: false, notches: NONE });

  useEffect(() => {
    if (id === null || !offered) return undefined;
    let live = true;
    page.call('FeedbackState', id).then(
      (s) => live && s && typeof s === 'object' && setState({ on: !!s.on, fixed: !!s.fixed, notches: notchList(s.notches) }),
      () => {},
    );
    const off = on('feedback-update', (ev) => {
      if (ev && ev.id === id) setState((s) => ({ ...s, notches: notchList(ev.notches) }));
    });
    return () => {
      live = false;
      off();
    };
  }, [id, offered]);

  const send = (next) => {
    setState((s) => ({ ...s, ...next }));
    page.call('SetFeedback', id, next.on, next.fixed).catch(() => {});
  };
  return {
    ...state,
    offered,
    toggleOn: () => send({ on: !state.on, fixed: state.fixed }),
    toggleFixed: () => send({ on: state.on, fixed: !state.fixed }),
    clear: () => {
      setState((s) => ({ ...s, notches: NONE }));
      page.call('ClearFeedback', id).catch(() => {});
    },
  };
}

// The notches found, as chips, with the advice to fix the cause first.
export default function FeedbackPanel({ fbk }) {
  const t = useT();
  return (
    <section className="eq-panel fbk-panel" aria-label="FBK">
      <div className="row">
        <b className="panel-name">FBK</b>
        {fbk.notches.length === 0 && <span className="muted">{t('eq.fbkNone')}</span>}
        {fbk.notches.map((n, i) => (
          <span key={i} className={n.fixed ? 'chip fixed mono' : 'chip mono'}>{notchText(n)}</span>
        ))}
        {fbk.notches.length > 0 && <button type="button" onClick={fbk.clear}>✕ CLEAR</button>}
      </div>
      <p className="warn">{t('eq.fbkWarn')}</p>
    </section>
  );
}
