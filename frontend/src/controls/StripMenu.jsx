import { closeStripMenu, useStripMenu } from './strip-menu.js';
import { useDismiss } from './useDismiss.js';

// The open strip menu, if any. A press outside it, losing focus, Escape or
// a resize closes it; choosing an item closes it and runs the item.
export default function StripMenu() {
  const menu = useStripMenu();
  useDismiss(!!menu, (t) => t instanceof Element && !!t.closest('.strip-menu'), closeStripMenu);
  if (!menu) return null;
  return (
    <div className="strip-menu" role="menu" style={{ left: menu.x, top: menu.y }}>
      {menu.items.map((it, i) => (
        <button key={i} type="button" role="menuitem" disabled={it.disabled}
          onClick={() => {
            closeStripMenu();
            it.action();
          }}>
          <span className="icon">{it.icon}</span> {it.label}
        </button>
      ))}
    </div>
  );
}
