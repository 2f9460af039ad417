// The strip's right-click menu: one menu for the page, opened at the
// pointer and moved so it fits in the window.
import { useSyncExternalStore } from 'react';

let menu = null; // { x, y, items }
const listeners = new Set();
const emit = () => listeners.forEach((fn) => fn());

// Controls and areas with their own handling keep the right click.
const NOT_BACKGROUND =
  'button, input, select, textarea, label, a, canvas, svg, .fader, .send-pop, .strip-menu, .fx-chain';

// Where the menu opens: left and up of the pointer as far as needed to fit.
export function menuPosition(x, y, items, winW, winH) {
  return { x: Math.min(x, winW - 200), y: Math.min(y, winH - 40 * items - 8) };
}

// onContextMenu handler for a strip's root element; items: [{icon, label, action, disabled}].
export function stripMenuHandler(items) {
  return (e) => {
    e.preventDefault();
    if (e.target instanceof Element && e.target.closest(NOT_BACKGROUND)) return;
    const { x, y } = menuPosition(e.clientX, e.clientY, items.length, window.innerWidth, window.innerHeight);
    menu = { x, y, items };
    emit();
  };
}

export function closeStripMenu() {
  if (!menu) return;
  menu = null;
  emit();
}

export function useStripMenu() {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => menu,
  );
}
