import { useEffect } from 'react';
import { closeStripMenu, useStripMenu } from './strip-menu.js';
import { useEscape } from './useEscape.js';

// The open strip menu, if any. A press outside it, losing focus, Escape or
// a resize closes it; choosing an item closes it and runs the item.
export default function StripMenu() {
  const menu = useStripMenu();
  useEscape(closeStripMenu, !!menu);
  useEffect(() => {
    if (!menu) return undefined;
    const outside = (e) => !(e.target instanceof Element && e.target.closest('.strip-menu')) && closeStripMenu();
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('blur', closeStripMenu);
    window.addEventListener('resize', closeStripMenu);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('blur', closeStripMenu);
      window.removeEventListener('resize', closeStripMenu);
    };
  }, [menu]);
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
