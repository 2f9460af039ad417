// Meters drawn into a canvas: a column of segments and, for loudness, the
// read-out lines beside it. Drawing into a canvas touches no style and no
// layout, and only the segments and lines whose look changed are drawn
// again; WebKitGTK without compositing repaints every element a change
// touches on the CPU, which for class and text changes at the level rate
// cost far more than the meters themselves.
import { SEGMENTS, segmentState } from './meter-math.js';

export const SEG_GAP = 1;

// Counts segments drawn, for the page's performance figures.
export const meterStats = { writes: 0 };

// The theme's colours and the monospace font, read from the page's style.
function readPalette(el) {
  const s = getComputedStyle(el);
  const v = (name) => s.getPropertyValue(name).trim();
  return {
    off: v('--seg-off'), green: v('--green'), yellow: v('--yellow'), red: v('--red'), cyan: v('--cyan'),
    text: v('--text'), text2: v('--text-2'), cyanText: v('--cyan-text'), mono: v('--mono'),
  };
}

// Canvases drawn again in full when the theme changes.
const restyles = new Set();
let themeWatch = null;
function onThemeChange(fn) {
  restyles.add(fn);
  if (!themeWatch) {
    themeWatch = new MutationObserver(() => restyles.forEach((r) => r()));
    themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  }
  return () => {
    restyles.delete(fn);
    if (restyles.size === 0) {
      themeWatch.disconnect();
      themeWatch = null;
    }
  };
}

// The canvas sized to its box at the display's pixel ratio; answers its
// context drawing in CSS pixels and the box's size.
function sized(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  const ctx = canvas.getContext('2d');
  ctx?.setTransform(dpr, 0, 0, dpr, 0, 0);
  return { ctx, w, h };
}

// Stands in for a context that could not be had: draws nothing.
const nullContext = new Proxy({}, { get: () => () => ({ width: 0 }) });

// Top and height of segment i (0 at the bottom) in a column `h` high,
// whole pixels so that neighbours never blend.
export function segmentBox(i, h) {
  const pitch = (h + SEG_GAP) / SEGMENTS;
  const top = Math.round(h - (i + 1) * pitch + SEG_GAP);
  const bottom = Math.round(h - i * pitch);
  return [top, bottom - top];
}

// A canvas of segments at x … x + w, with `extra(ctx, palette, w, h)` drawn
// once per full drawing (a target marker, fixed labels). Answers
// { draw(n, holdSeg), palette, ctx, stop() }; draw() repaints only the
// segments whose state changed. canvas.shown keeps what is drawn.
export function createMeterCanvas(canvas, { colourOf, x = 0, w = 14, extra } = {}) {
  const states = new Array(SEGMENTS).fill(null);
  canvas.shown = { segments: states };
  const { ctx, w: cw, h } = sized(canvas);
  const me = { ctx, palette: readPalette(canvas), width: cw, height: h };
  if (!ctx) {
    // No 2D context (out of memory, a document without canvases): no meter.
    me.ctx = nullContext;
    me.draw = () => {};
    me.stop = () => {};
    return me;
  }
  const paint = (i) => {
    const [top, height] = segmentBox(i, h);
    ctx.clearRect(x, top, w, height);
    const st = states[i];
    ctx.globalAlpha = st === 'hold' ? 0.6 : 1;
    ctx.fillStyle = st ? me.palette[colourOf(i)] : me.palette.off;
    ctx.fillRect(x, top, w, height);
    ctx.globalAlpha = 1;
    meterStats.writes++;
  };
  me.full = () => {
    me.palette = readPalette(canvas);
    ctx.clearRect(0, 0, cw, h);
    for (let i = 0; i < SEGMENTS; i++) paint(i);
    extra?.(ctx, me.palette, cw, h);
  };
  me.draw = (n, holdSeg) => {
    for (let i = 0; i < SEGMENTS; i++) {
      const st = segmentState(i, n, holdSeg);
      if (st === states[i]) continue;
      states[i] = st;
      paint(i);
    }
  };
  me.full();
  const unwatch = onThemeChange(() => {
    me.full();
    me.onRestyle?.();
  });
  me.stop = unwatch;
  return me;
}

// A line of text at (x, y) in a box w × h of the canvas, drawn again only
// when its text or colour changes. Answers put(text, colour) and
// clear() (forget what is shown, so that the next put draws).
export function textLine(ctx, { x, y, w, h, font }) {
  let shown = null;
  return {
    put(text, colour) {
      const key = `${colour}|${text}`;
      if (key === shown) return;
      shown = key;
      ctx.clearRect(x, y, w, h);
      ctx.font = font;
      ctx.fillStyle = colour;
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(text, x, y + h - Math.round(h * 0.2), w);
    },
    clear() {
      shown = null;
    },
  };
}
