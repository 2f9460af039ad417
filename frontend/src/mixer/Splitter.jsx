import { useT } from '../i18n/index.js';
import { KEYS, removeKey, writeKey } from '../store/storage.js';

// Width of the outputs panel for a pointer at x.
export function splitWidth(mixerRect, x) {
  return Math.min(mixerRect.width - 140, Math.max(140, Math.round(mixerRect.right - x)));
}

export default function Splitter({ mixerRef, setWidth }) {
  const t = useT();
  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    document.body.classList.add('splitting');
    let last = null;
    const move = (ev) => {
      last = splitWidth(mixerRef.current.getBoundingClientRect(), ev.clientX);
      setWidth(last);
    };
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      document.body.classList.remove('splitting');
      if (last !== null) writeKey(KEYS.splitOut, String(last));
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };
  const onDoubleClick = () => {
    removeKey(KEYS.splitOut);
    setWidth(null);
  };
  return <div className="splitter" title={t('split.title')} onPointerDown={onPointerDown} onDoubleClick={onDoubleClick}
    data-testid="splitter" />;
}
