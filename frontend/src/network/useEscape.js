import { useEffect, useRef } from 'react';

// Escape runs `fn`. A layer drawn over another (`over`) hears it first and
// keeps it from the layers below.
export function useEscape(fn, over = false) {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      if (over) e.stopPropagation();
      latest.current();
    };
    window.addEventListener('keydown', onKey, over);
    return () => window.removeEventListener('keydown', onKey, over);
  }, [over]);
}
