// The page's tooltips. An element's title shows in a tip the page draws
// itself, never in the web engine's: the engine's tip belongs to the window,
// not to the page, and stays where it was when the page changes under a
// resting pointer (the mini mixer drawn in place of the mixer kept the
// mixer's "Save preset under a new name" over its first row).
//
// While the pointer is on an element with a title, the title waits in
// data-tip (so the engine finds none to show) and comes back when the
// pointer leaves. The tip shows after a short rest, stays while the pointer
// stays, and goes on a press, a key, the wheel, a resize, the window losing
// focus, the element leaving the page, or hideTooltip() (a view that gives
// way to another).

const DELAY_MS = 500;
const GAP = 14; // px between the pointer and the tip
const EDGE = 6; // px kept free at the window's edges

let current = null; // the installed controller's release()

export function hideTooltip() {
  current?.();
}

export function installTooltips(win = window) {
  const doc = win.document;
  let el = null; // the element under the pointer whose title is taken
  let timer = null;
  let tip = null;
  let at = { x: 0, y: 0 };

  const place = () => {
    const r = tip.getBoundingClientRect();
    let x = at.x + GAP / 2;
    let y = at.y + GAP + 6;
    if (y + r.height > win.innerHeight - EDGE) y = at.y - GAP - r.height;
    x = Math.max(EDGE, Math.min(x, win.innerWidth - EDGE - r.width));
    tip.style.left = `${Math.round(x)}px`;
    tip.style.top = `${Math.round(Math.max(EDGE, y))}px`;
  };
  const show = () => {
    timer = null;
    if (!el?.dataset.tip) return;
    tip = doc.createElement('div');
    tip.className = 'page-tip';
    tip.setAttribute('role', 'tooltip');
    tip.dataset.testid = 'tooltip';
    tip.textContent = el.dataset.tip;
    doc.body.appendChild(tip);
    place();
  };
  const hide = () => {
    if (timer) win.clearTimeout(timer);
    timer = null;
    tip?.remove();
    tip = null;
  };
  // Moves the title aside; a title set anew while the pointer stays (a value
  // in it changed) replaces the waiting one.
  const take = () => {
    const text = el.getAttribute('title');
    if (text === null) return;
    el.removeAttribute('title');
    el.dataset.tip = text;
    if (tip) {
      tip.textContent = text;
      place();
    }
  };
  const changes = new win.MutationObserver(() => {
    if (!el) return;
    if (!el.isConnected) release();
    else take();
  });
  function release() {
    hide();
    changes.disconnect();
    if (el) {
      if (!el.hasAttribute('title') && el.dataset.tip !== undefined) el.setAttribute('title', el.dataset.tip);
      delete el.dataset.tip;
    }
    el = null;
  }

  const over = (e) => {
    const t = e.target instanceof win.Element ? e.target.closest('[title], [data-tip]') : null;
    if (t === el) return;
    release();
    if (!t || !t.getAttribute('title')) return;
    el = t;
    at = { x: e.clientX, y: e.clientY };
    take();
    changes.observe(el, { attributes: true, attributeFilter: ['title'] });
    changes.observe(doc.body, { childList: true, subtree: true });
    timer = win.setTimeout(show, DELAY_MS);
  };
  const move = (e) => {
    if (el && !tip) at = { x: e.clientX, y: e.clientY };
  };
  const out = (e) => {
    if (e.relatedTarget === null) release(); // left the window
  };
  // Mouse events: the web view dispatches them for every pointer move, before
  // it looks for a title to show (pointer events it does not send for each).
  doc.addEventListener('mouseover', over, true);
  doc.addEventListener('mousemove', move, true);
  doc.addEventListener('mouseout', out, true);
  for (const type of ['mousedown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  for (const type of ['blur', 'resize']) win.addEventListener(type, release);
  current = release;
}
