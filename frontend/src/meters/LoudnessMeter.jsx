import { memo, useEffect, useRef } from 'react';
import { useT } from '../i18n/index.js';
import { page } from '../store/page.js';
import { loudReading } from '../store/levels.js';
import { loudnessClass, loudSegments, loudValue, lraValue, measuredTime, stepHold, targetSegment } from './meter-math.js';
import { drawOnFrames } from './meter-frames.js';
import { createMeterCanvas, segmentBox, textLine } from './meter-canvas.js';

const LOUD_COLOURS = (i) => (i >= 16 ? 'red' : i >= 12 ? 'yellow' : 'green');
// The bar with the target marker 3 px beyond each side, the read-outs right of it.
const BAR_X = 3;
const BAR_W = 14;
const TEXT_X = BAR_X + BAR_W + 3 + 6;
export const LUFS_CANVAS_W = TEXT_X + 56;
const ROWS = ['I', 'LRA', 'TP', 'M'];
const S_H = 21;
const ROW_H = 11;
const ROW_GAP = 2;
const rowTop = (k) => S_H + ROW_GAP + k * (ROW_H + ROW_GAP);

// The short-term value's colour against the target.
const S_COLOUR = { ok: 'green', near: 'yellow', hot: 'red', low: 'cyanText', '': 'text' };

// Momentary loudness bar over -40 … -6 LUFS with the target marker, the
// short-term value in large type, I / LRA / TP / M rows, all in one canvas,
// and the reset button showing the measured time.
function LoudnessMeter({ kind, id, target, height = 180 }) {
  const t = useT();
  const canvasRef = useRef(null);
  const resetRef = useRef(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    const mark = targetSegment(target);
    let labelX = [];
    const meter = createMeterCanvas(canvas, {
      colourOf: LOUD_COLOURS,
      x: BAR_X,
      w: BAR_W,
      extra: (ctx, pal, w, h) => {
        // The marker sits on the top edge of the target's segment.
        const y = mark > 0 ? segmentBox(mark - 1, h)[0] : h;
        ctx.fillStyle = pal.cyan;
        ctx.fillRect(0, Math.max(0, y - 1), BAR_X * 2 + BAR_W, 2);
        ctx.font = `10px ${pal.mono}`;
        ctx.fillStyle = pal.text2;
        ctx.textBaseline = 'alphabetic';
        labelX = ROWS.map((label, k) => {
          ctx.fillText(label, TEXT_X, rowTop(k) + ROW_H - 2);
          return TEXT_X + ctx.measureText(`${label} `).width;
        });
      },
    });
    const { ctx } = meter;
    const big = textLine(ctx, { x: TEXT_X, y: 0, w: LUFS_CANVAS_W - TEXT_X, h: S_H, font: `700 18px ${meter.palette.mono}` });
    const rows = ROWS.map((_, k) =>
      textLine(ctx, { x: labelX[k], y: rowTop(k), w: LUFS_CANVAS_W - labelX[k], h: ROW_H, font: `10px ${meter.palette.mono}` }));
    meter.onRestyle = () => [big, ...rows].forEach((l) => l.clear());
    const shown = { sec: null };
    canvas.shown.readouts = {};
    let hold = { seg: 0, since: 0 };
    const draw = (snap) => {
      const r = loudReading(snap, kind, id) ?? {};
      const m = typeof r.m === 'number' ? r.m : -120;
      const s = typeof r.s === 'number' ? r.s : -120;
      const n = loudSegments(m);
      hold = stepHold(hold, n, performance.now());
      meter.draw(n, hold.seg);
      const pal = meter.palette;
      const sClass = loudnessClass(s, target);
      const tpHot = typeof r.tp === 'number' && r.tp > -1;
      const values = [loudValue(r.i), lraValue(r.lra), loudValue(r.tp), loudValue(r.m)];
      big.put(loudValue(s), pal[S_COLOUR[sClass]]);
      rows.forEach((line, k) => line.put(values[k], k === 2 && tpHot ? pal.red : pal.text));
      canvas.shown.readouts = { s: loudValue(s), sClass, i: values[0], lra: values[1], tp: values[2], tpHot, m: values[3] };
      const sec = `↺ ${measuredTime(r.sec)}`;
      if (sec !== shown.sec && resetRef.current) resetRef.current.textContent = shown.sec = sec;
    };
    const stop = drawOnFrames(draw);
    return () => {
      stop();
      meter.stop();
    };
  }, [kind, id, target]);

  return (
    <div className="lufs" data-testid={`lufs-${kind}-${id}`}>
      <canvas className="meter-canvas loud" style={{ height, width: LUFS_CANVAS_W }} ref={canvasRef}
        title={`${t('lufs.short')} · I ${t('lufs.integrated')} · LRA ${t('lufs.range')} · TP ${t('lufs.truepeak')}`} />
      <button type="button" className="lufs-reset" title={t('lufs.reset')} ref={resetRef}
        onClick={() => page.call('ResetLoudness', kind, id).catch(() => {})} />
    </div>
  );
}

export default memo(LoudnessMeter);
