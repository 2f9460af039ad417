import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../i18n/index.js';
import { page, usePage } from '../store/page.js';

const MARGIN = 10; // px kept free at the window's edges
const WIDE = 420; // px a whole message may take before it wraps

// The status bar's message. One that the bar cuts shows whole in a box
// just above it. While the pointer is on it, it stays; an error stays until
// it is closed with ✕ or the user does something else (presses anywhere
// else or types).
function StatusMessage() {
  const t = useT();
  const text = usePage((s) => s.status);
  const error = usePage((s) => s.statusError);
  const slot = useRef(null);
  const line = useRef(null);
  const [whole, setWhole] = useState(null); // {left, bottom, maxWidth} while cut

  useLayoutEffect(() => {
    const el = line.current;
    if (!el || !text) {
      setWhole(null);
      return undefined;
    }
    const measure = () => {
      if (el.scrollWidth <= el.clientWidth) {
        setWhole(null);
        return;
      }
      const at = el.getBoundingClientRect();
      const bar = el.closest('.statusbar')?.getBoundingClientRect() ?? at;
      const left = Math.max(MARGIN, Math.min(at.left, window.innerWidth - MARGIN - WIDE));
      setWhole({ left, bottom: window.innerHeight - bar.top + 4, maxWidth: window.innerWidth - left - MARGIN });
    };
    measure();
    const sizes = new ResizeObserver(measure);
    sizes.observe(el);
    return () => sizes.disconnect();
  }, [text]);

  useEffect(() => {
    if (!text || !error) return undefined;
    const elsewhere = (e) => {
      if (!(e.target instanceof Node && slot.current?.contains(e.target))) page.dismissStatus();
    };
    window.addEventListener('pointerdown', elsewhere, true);
    window.addEventListener('keydown', elsewhere, true);
    return () => {
      window.removeEventListener('pointerdown', elsewhere, true);
      window.removeEventListener('keydown', elsewhere, true);
    };
  }, [text, error]);

  // A view that closes holds nothing.
  useEffect(() => () => page.holdStatus(false), []);

  const cls = error ? 'status error' : 'status';
  return (
    <span className="status-slot" ref={slot} onPointerEnter={() => page.holdStatus(true)}
      onPointerLeave={() => page.holdStatus(false)}>
      <span className={cls} ref={line} data-testid="status" role={error ? 'alert' : 'status'}>{text}</span>
      {text && whole && (
        <span className={`${cls} status-whole`} data-testid="status-whole" style={whole}>{text}</span>
      )}
      {text && error && (
        <button type="button" className="status-close" title={t('status.close')} aria-label={t('status.close')}
          onClick={() => page.dismissStatus()} data-testid="status-close">
          ✕
        </button>
      )}
    </span>
  );
}

export default memo(StatusMessage);
