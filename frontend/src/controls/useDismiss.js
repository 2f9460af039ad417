import { useEffect, useRef } from 'react';
import { useEscape } from './useEscape.js';

// While `open`: a press outside (where `inside(target)` is false), the
// window losing focus, Escape or a resize calls `close`. For menus and
// lists drawn by the page itself.
export function useDismiss(open, inside, close) {
  const latest = useRef({ inside, close });
  latest.current = { inside, close };
  useEscape(close, open);
  useEffect(() => {
    if (!open) return undefined;
    const end = () => latest.current.close();
    const outside = (e) => !latest.current.inside(e.target) && end();
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('blur', end);
    window.addEventListener('resize', end);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('blur', end);
      window.removeEventListener('resize', end);
    };
  }, [open]);
}
