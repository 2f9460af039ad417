// The window size the mixer's content needs, measured from the document.

const px = (v) => Number.parseFloat(v) || 0;

function box(cs, a, b) {
  return px(cs[`padding${a}`]) + px(cs[`padding${b}`]) + px(cs[`border${a}Width`]) + px(cs[`border${b}Width`]);
}

// The children that lay out as boxes: a child with display "contents"
// counts as its own children.
function boxes(el) {
  return [...el.children].flatMap((k) => (getComputedStyle(k).display === 'contents' ? boxes(k) : [k]));
}

// What an element's children need along one axis ("x" or "y"): padding and
// border + the children's sizes + one gap between neighbours. Children
// matching `leaveOut` (a passing status message, a spacer) count as empty:
// their size does not count, the gaps beside them do (they are laid out).
export function contentSize(el, axis, leaveOut = null) {
  const cs = getComputedStyle(el);
  const kids = boxes(el);
  const x = axis === 'x';
  const gap = px(x ? cs.columnGap : cs.rowGap);
  const size = (k) => {
    if (leaveOut && k.matches(leaveOut)) return 0;
    return x ? k.getBoundingClientRect().width : k.getBoundingClientRect().height;
  };
  return box(cs, x ? 'Left' : 'Top', x ? 'Right' : 'Bottom') + kids.reduce((sum, k) => sum + size(k), 0) +
    gap * Math.max(0, kids.length - 1);
}

// The toolbar's natural width, measured with its width fitted to content.
export function naturalWidth(el) {
  const old = el.style.width;
  el.style.width = 'max-content';
  const w = el.getBoundingClientRect().width;
  el.style.width = old;
  return w;
}

// The ResizeWindow arguments from measured sizes. The status bar counts as
// the toolbar does: a window fitted to fewer strips must not cut it off.
export function fitArgs({ inputsW, outputsW, toolbarW, statusW = 0, stripH, inputsPadV, innerW, innerH, mixerH, shrink }) {
  const barsW = Math.max(toolbarW, statusW);
  const W = Math.ceil(Math.max(Math.max(inputsW, 300) + outputsW + 6, barsW));
  const H = Math.ceil(stripH + inputsPadV + (innerH - mixerH) + 2);
  return [W, H, innerW, innerH, shrink, Math.ceil(barsW)];
}

// Items of the bars that stretch with the window rather than with their
// content: the spacers and the status message (which shows whole above the
// bar when it is cut, so it never widens the window).
export const STRETCHY = '.spacer, .status-slot';

// The natural widths of the toolbar and the status bar.
export function barWidths(toolbar, statusbar) {
  return { toolbarW: naturalWidth(toolbar), statusW: contentSize(statusbar, 'x', STRETCHY) };
}

// Calls `changed` whenever the bars' content may have changed width: an
// item changed size (another language, a longer count) or items came or went
// (the XRUN counter, the update pill, PFL ✕). Stretchy items are not
// watched: their size follows the window. Answers the function that stops.
export function watchBars(bars, changed) {
  const sizes = new ResizeObserver(() => changed());
  const observe = () => {
    sizes.disconnect();
    for (const bar of bars) for (const k of bar.children) if (!k.matches(STRETCHY)) sizes.observe(k);
  };
  const items = new MutationObserver(() => {
    observe();
    changed();
  });
  for (const bar of bars) items.observe(bar, { childList: true });
  observe();
  return () => {
    sizes.disconnect();
    items.disconnect();
  };
}

export function measureFit({ mixer, inputs, outputs, toolbar, statusbar }, shrink) {
  const strips = [...inputs.children, ...outputs.children].filter((el) => el.classList.contains('strip'));
  const ics = getComputedStyle(inputs);
  return fitArgs({
    inputsW: contentSize(inputs, 'x'),
    outputsW: contentSize(outputs, 'x'),
    ...barWidths(toolbar, statusbar),
    stripH: strips.reduce((m, s) => Math.max(m, contentSize(s, 'y')), 0),
    inputsPadV: px(ics.paddingTop) + px(ics.paddingBottom),
    innerW: window.innerWidth,
    innerH: window.innerHeight,
    mixerH: mixer.getBoundingClientRect().height,
    shrink,
  });
}
