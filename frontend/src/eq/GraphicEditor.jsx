import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useEscape } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import AutoEqPanel from './AutoEqPanel.jsx';
import { DRAG_PX, MAX_GAIN, bandTable, dragGain, fitGains, gainText, withBand } from './bands.js';
import FeedbackPanel, { useFeedback } from './FeedbackPanel.jsx';
import IrPanel from './IrPanel.jsx';
import RtaOverlay, { RTA_SCALE } from './RtaOverlay.jsx';
import '../dialogs/dialogs.css';

const MESSAGE_MS = 4000;
const GAIN_SCALE = [12, 6, 0, -6, -12];

// A message that shows for four seconds.
function useMessage() {
  const [text, setText] = useState('');
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (s) => {
    clearTimeout(timer.current);
    setText(s);
    timer.current = setTimeout(() => setText(''), MESSAGE_MS);
  };
  return [text, show];
}

// The modal graphic equaliser editor: its bands, the analyser behind them,
// and on 31 bands automatic room EQ (outputs) and impulse-response export;
// on inputs the feedback suppressor. The bands are dragged vertically.
export default function GraphicEditor({ title, kind, id, bands, gains, onGains, onClose }) {
  const t = useT();
  const list = fitGains(gains, bands);
  const { labels } = bandTable(bands);
  const canRta = useOffered('SetRTA', 'RTALevels');
  const canFiles = { imp: useOffered('ImportEQFile'), exp: useOffered('ExportEQFile') };
  const canIR = useOffered('ExportIR');
  const hasRta = bands === 31 && (kind === 'ch' || kind === 'bus');
  const hasAuto = bands === 31 && kind === 'bus';
  const isInput = kind === 'ch';
  const [rtaOn, setRtaOn] = useState(hasRta);
  const [panel, setPanel] = useState(null); // 'auto' | 'ir' | null
  const [message, showMessage] = useMessage();
  const fbk = useFeedback(isInput ? id : null);
  const drag = useRef(null);

  useEscape(onClose);

  const exportFile = async () => {
    try {
      const name = await page.call('ExportEQFile', title, bands, list);
      if (name) showMessage(t('eq.exported', { name }));
    } catch (e) {
      showMessage(`${t('eq.fileErr')} ${e}`);
    }
  };
  const importFile = async () => {
    try {
      const answer = await page.call('ImportEQFile', bands);
      if (answer && Array.isArray(answer.gains)) {
        onGains(fitGains(answer.gains, bands));
        showMessage(t('eq.imported', { name: answer.name, n: answer.points }));
      }
    } catch (e) {
      showMessage(`${t('eq.fileErr')} ${e}`);
    }
  };
  const toggle = (p) => setPanel(panel === p ? null : p);

  const onPointerDown = (i) => (e) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { i, y: e.clientY, gain: list[i] };
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const g = dragGain(d.gain, d.y, e.clientY);
    if (g !== list[d.i]) onGains(withBand(list, bands, d.i, g));
  };
  const endDrag = () => {
    drag.current = null;
  };

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal eq-editor" role="dialog" aria-label={`${title} — ${bands}-BAND EQ`}>
        <header className="modal-head eq-head">
          <h3>{`${title} — ${bands}-BAND EQ`}</h3>
          <div className="eq-buttons">
            {hasRta && (
              <button type="button" className={rtaOn ? 'on' : ''} aria-pressed={rtaOn} title={t('eq.rtaHint')}
                disabled={!canRta} onClick={() => setRtaOn(!rtaOn)}>RTA</button>
            )}
            {hasAuto && <AutoEqButton open={panel === 'auto'} onClick={() => toggle('auto')} t={t} />}
            {isInput && (
              <>
                <button type="button" className={fbk.on ? 'on warn' : ''} aria-pressed={fbk.on} title={t('eq.fbkHint')}
                  disabled={!fbk.offered} onClick={fbk.toggleOn}>
                  {fbk.notches.length ? `FBK ${fbk.notches.length}` : 'FBK'}
                </button>
                {fbk.on && (
                  <button type="button" title={t('eq.fbkModeHint')} onClick={fbk.toggleFixed}>
                    {fbk.fixed ? 'FIXED' : 'LIVE'}
                  </button>
                )}
              </>
            )}
            {bands === 31 && (
              <button type="button" className={panel === 'ir' ? 'on' : ''} aria-pressed={panel === 'ir'}
                title={t('ir.btnHint')} disabled={!canIR} onClick={() => toggle('ir')}>IR ⤓</button>
            )}
            <button type="button" title={t('eq.importTitle')} disabled={!canFiles.imp} onClick={importFile}>{t('eq.import')}</button>
            <button type="button" title={t('eq.exportTitle')} disabled={!canFiles.exp} onClick={exportFile}>{t('eq.export')}</button>
            <button type="button" onClick={() => onGains(new Array(bands).fill(0))}>RESET</button>
          </div>
          <button type="button" className="modal-close" onClick={onClose} aria-label="✕">✕</button>
        </header>
        {panel === 'auto' && hasAuto && <AutoEqPanel bus={id} onGains={onGains} onDone={() => setPanel(null)} />}
        {panel === 'ir' && bands === 31 && <IrPanel gains={list} />}
        {isInput && (fbk.on || fbk.notches.length > 0) && <FeedbackPanel fbk={fbk} />}
        <div className="eq-graph" style={{ '--bands': bands }}>
          <div className="eq-unit mono">dB</div>
          {/* 31 values do not fit side by side: every other one a line lower. */}
          <div className="eq-row mono">
            {list.map((g, i) => (
              <span key={i} className={g === 0 ? 'val zero' : 'val'}
                style={{ gridColumn: i + 1, gridRow: bands === 31 ? (i % 2) + 1 : 1 }}>{gainText(g)}</span>
            ))}
          </div>
          <div className="eq-unit rta-unit mono">{hasRta && rtaOn && canRta ? 'dBFS' : ''}</div>
          <div className="eq-scale left mono" aria-hidden="true">
            {GAIN_SCALE.map((db) => (
              <span key={db} style={{ top: `${50 - (db / MAX_GAIN) * 50}%` }}>{db > 0 ? `+${db}` : db}</span>
            ))}
          </div>
          <div className="eq-bands" style={{ height: `${2 * DRAG_PX}px` }}>
            {GAIN_SCALE.map((db) => (
              <div key={db} className={db === 0 ? 'eq-grid zero' : 'eq-grid'} style={{ top: `${50 - (db / MAX_GAIN) * 50}%` }} />
            ))}
            {hasRta && rtaOn && canRta && <RtaOverlay kind={kind} id={id} />}
            {list.map((g, i) => (
              <div key={i} className="eq-band" data-band={labels[i]} onPointerDown={onPointerDown(i)}
                onPointerMove={onPointerMove} onPointerUp={endDrag} onPointerCancel={endDrag}
                onDoubleClick={() => onGains(withBand(list, bands, i, 0))}>
                <i className={g >= 0 ? 'bar up' : 'bar down'} style={{ height: `${(Math.abs(g) / MAX_GAIN) * 50}%` }} />
                <b className="handle" style={{ top: `${50 - (g / MAX_GAIN) * 50}%` }} />
              </div>
            ))}
          </div>
          <div className="eq-scale right mono" aria-hidden="true">
            {hasRta && rtaOn && canRta && RTA_SCALE.map(([db, pos]) => <span key={db} style={{ top: `${100 - pos}%` }}>{db}</span>)}
          </div>
          <div />
          <div className="eq-row mono">
            {labels.map((l) => <span key={l} className="lab">{l}</span>)}
          </div>
          <div className="eq-unit mono">Hz</div>
        </div>
        <footer className="eq-foot">{message || t('eq.editorFoot')}</footer>
      </div>
    </div>,
    document.body,
  );
}

// AUTO-EQ opens its panel; outputs with no channel have nothing to measure with.
function AutoEqButton({ open, onClick, t }) {
  const offered = useOffered('RunAutoEQ', 'CancelAutoEQ');
  const hasChannel = usePage((s) => s.channels.length > 0);
  if (!hasChannel) return null;
  return (
    <button type="button" className={open ? 'on' : ''} aria-pressed={open} title={t('eq.autoHint')}
      disabled={!offered} onClick={onClick}>AUTO-EQ</button>
  );
}
