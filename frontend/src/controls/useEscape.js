import { useEffect, useRef } from 'react';

// Escape ends the innermost thing only. A field that cancels its own edit
// with it marks the key handled (preventDefault), and nothing else hears
// it; otherwise the layer opened last (a question over a dialog, a menu, an
// editor over the mixer) closes, and the layers below stay open.
const layers = [];
let listening = false;

function onKey(e) {
  if (e.key !== 'Escape' || e.defaultPrevented || layers.length === 0) return;
  e.preventDefault();
  layers[layers.length - 1].current();
}

// Makes the calling component a layer that Escape ends with `fn` while
// `open` holds. The window listener runs after the page's own handlers
// (bubble phase), so a field's cancel is seen first.
export function useEscape(fn, open = true) {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    if (!open) return undefined;
    if (!listening) {
      window.addEventListener('keydown', onKey);
      listening = true;
    }
    layers.push(latest);
    return () => {
      const i = layers.lastIndexOf(latest);
      if (i >= 0) layers.splice(i, 1);
    };
  }, [open]);
}

// The keydown handler of a field with an edit of its own: Escape cancels
// that edit (when one is pending) and goes no further.
export function cancelsEdit(e, pending, cancel) {
  if (e.key !== 'Escape' || !pending) return false;
  e.preventDefault();
  cancel();
  return true;
}
