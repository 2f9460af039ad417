import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useEscape } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import NumberField from '../strips/NumberField.jsx';
import { busTitle } from '../strips/edits.js';
import {
  DB_BOTTOM, DB_TOP, GRAPH_H, GRAPH_W, GRID_DB, GRID_HZ, MAX_FILTERS, RESPONSE_FREQS, TYPES, colourOf, curvePath,
  dbField, dragFields, hzField, hzLabel, importedFields, newFilter, pointOf, qField, qOf, usesGain, wheelQ, xOf, yOf,
} from './peq.js';
import '../dialogs/dialogs.css';

const PAD = { left: 34, right: 8, top: 8, bottom: 22 };
const VIEW = `${-PAD.left} ${-PAD.top} ${GRAPH_W + PAD.left + PAD.right} ${GRAPH_H + PAD.top + PAD.bottom}`;
const NO_FILTERS = [];

// The response line: asked of the engine at most once per animation frame
// after the filters or the preamp changed; a failed answer keeps the last
// line, and an answer older than the one drawn is dropped.
function useResponse(filters, preamp, offered) {
  const [path, setPath] = useState('');
  const asked = useRef(0);
  const drawn = useRef(0);
  useEffect(() => {
    if (!offered) return undefined;
    const frame = requestAnimationFrame(() => {
      const n = ++asked.current;
      page.call('PEQResponse', filters, preamp, RESPONSE_FREQS).then(
        (values) => {
          if (n < drawn.current || !Array.isArray(values) || values.length === 0) return;
          drawn.current = n;
          setPath(curvePath(values));
        },
        () => {},
      );
    });
    return () => cancelAnimationFrame(frame);
  }, [filters, preamp, offered]);
  return path;
}

// Graph units of a pointer event on the graph.
function graphPoint(svg, e) {
  const p = svg.createSVGPoint();
  p.x = e.clientX;
  p.y = e.clientY;
  return p.matrixTransform(svg.getScreenCTM().inverse());
}

// The modal parametric equaliser editor of a bus: the response graph with
// one point per filter, the filter table and the preamp. Every change sends
// the bus's whole record.
export default function PeqEditor({ index, onClose }) {
  const t = useT();
  const bus = usePage((s) => s.buses.find((b) => b.index === index));
  const canResponse = useOffered('PEQResponse');
  const canImport = useOffered('ImportPEQFile');
  const canExport = useOffered('ExportPEQFile');
  const [selected, setSelected] = useState(null);
  const svg = useRef(null);
  const drag = useRef(null);
  const filters = bus?.peq ?? NO_FILTERS;
  const preamp = Number(bus?.peqPreamp) || 0;
  const path = useResponse(filters, preamp, canResponse);
  const title = busTitle(index);

  const change = (fields) => page.changeBus(index, fields);
  const setFilters = (peq) => change({ peq });
  const editFilter = (i, fields) => setFilters(filters.map((f, k) => (k === i ? { ...f, ...fields } : f)));
  const removeFilter = (i) => {
    setFilters(filters.filter((_, k) => k !== i));
    setSelected(null);
  };

  useEscape(onClose);

  // The wheel on a point changes its Q; the listener is not passive so the
  // page does not scroll meanwhile.
  const wheelRef = useRef(null);
  wheelRef.current = (e) => {
    const i = Number(e.target.dataset?.filter);
    if (!Number.isInteger(i) || !filters[i]) return;
    e.preventDefault();
    editFilter(i, { q: wheelQ(qOf(filters[i]), e.deltaY < 0) });
  };
  useEffect(() => {
    const el = svg.current;
    if (!el) return undefined;
    const onWheel = (e) => wheelRef.current(e);
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [bus !== undefined]);

  if (!bus) return null;

  const add = () => {
    setFilters([...filters, newFilter()]);
    setSelected(filters.length);
  };
  const importFile = async () => {
    try {
      const answer = await page.call('ImportPEQFile');
      if (!answer || typeof answer !== 'object') return;
      const { fields, text } = importedFields(answer, t);
      change(fields);
      page.showStatus(text);
    } catch (e) {
      page.showError(`${t('peq.importErr')} ${e}`);
    }
  };
  const exportFile = async () => {
    try {
      const name = await page.call('ExportPEQFile', filters, preamp, title);
      if (name) page.showStatus(t('peq.exported', { name }));
    } catch (e) {
      page.showError(`${t('peq.exportErr')} ${e}`);
    }
  };

  const onPointerDown = (i) => (e) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = i;
    setSelected(i);
  };
  const onPointerMove = (e) => {
    const i = drag.current;
    if (i === null || !filters[i]) return;
    const p = graphPoint(svg.current, e);
    editFilter(i, dragFields(filters[i].type, p.x, p.y));
  };
  const endDrag = () => {
    drag.current = null;
  };

  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal peq-editor" role="dialog" aria-label={`${title} — PARAMETRIC EQ`}>
        <header className="modal-head eq-head">
          <h3>{`${title} — PARAMETRIC EQ`}</h3>
          <div className="eq-buttons">
            <button type="button" className={bus.peqOn ? 'on' : ''} aria-pressed={bus.peqOn} title={t('peq.onTitle')}
              onClick={() => change({ peqOn: !bus.peqOn })}>{bus.peqOn ? 'ON' : 'OFF'}</button>
            <button type="button" title={t('peq.importTitle')} disabled={!canImport} onClick={importFile}>{t('peq.import')}</button>
            <button type="button" title={t('peq.exportTitle')} disabled={!canExport || filters.length === 0}
              onClick={exportFile}>{t('peq.export')}</button>
            <button type="button" disabled={filters.length >= MAX_FILTERS} onClick={add}>{t('peq.add')}</button>
            <button type="button" disabled={filters.length === 0 && preamp === 0}
              onClick={() => change({ peq: [], peqPreamp: 0 })}>{t('peq.clear')}</button>
          </div>
          <button type="button" className="modal-close" onClick={onClose} aria-label="✕">✕</button>
        </header>
        <div className="modal-body">
          <svg ref={svg} className={bus.peqOn ? 'peq-graph' : 'peq-graph off'} viewBox={VIEW} role="img" aria-label="response">
            <rect x={0} y={0} width={GRAPH_W} height={GRAPH_H} className="peq-bg" />
            {GRID_DB.map((db) => (
              <g key={db}>
                <line x1={0} x2={GRAPH_W} y1={yOf(db)} y2={yOf(db)} className={db === 0 ? 'grid zero' : 'grid'} />
                <text x={-5} y={yOf(db) + 3.5} className="axis" textAnchor="end">{db > 0 ? `+${db}` : db}</text>
              </g>
            ))}
            {GRID_HZ.map((f) => (
              <g key={f}>
                <line x1={xOf(f)} x2={xOf(f)} y1={0} y2={GRAPH_H} className="grid" />
                <text x={xOf(f)} y={GRAPH_H + 15} className="axis"
                  textAnchor={f === GRID_HZ[0] ? 'start' : f === GRID_HZ[GRID_HZ.length - 1] ? 'end' : 'middle'}>{hzLabel(f)}</text>
              </g>
            ))}
            <text x={-5} y={yOf(DB_TOP) + 8} className="axis unit" textAnchor="end">dB</text>
            <text x={GRAPH_W - 4} y={yOf(DB_BOTTOM) - 5} className="axis unit" textAnchor="end">Hz</text>
            <path d={path} className="peq-curve" />
            {filters.map((f, i) => {
              const p = pointOf(f);
              return (
                <g key={i} className={`peq-point${f.on ? '' : ' dim'}${selected === i ? ' sel' : ''}`}
                  style={{ '--c': colourOf(i) }} onPointerDown={onPointerDown(i)} onPointerMove={onPointerMove}
                  onPointerUp={endDrag} onPointerCancel={endDrag} onDoubleClick={() => removeFilter(i)}>
                  <circle cx={p.x} cy={p.y} r={10} data-filter={i} />
                  <text x={p.x} y={p.y + 4} textAnchor="middle" data-filter={i}>{i + 1}</text>
                </g>
              );
            })}
          </svg>
          <PeqTable filters={filters} preamp={preamp} selected={selected} onSelect={setSelected} onEdit={editFilter}
            onRemove={removeFilter} onPreamp={(peqPreamp) => change({ peqPreamp })} t={t} />
        </div>
        <footer className="eq-foot">{t('peq.foot')}</footer>
      </div>
    </div>,
    document.body,
  );
}

function PeqTable({ filters, preamp, selected, onSelect, onEdit, onRemove, onPreamp, t }) {
  return (
    <table className="peq-table">
      <tbody>
        {filters.length === 0 && (
          <tr>
            <td colSpan={7} className="muted">{t('peq.empty')}</td>
          </tr>
        )}
        {filters.map((f, i) => (
          <tr key={i} className={selected === i ? 'sel' : ''} onFocus={() => onSelect(i)}>
            <td className="num-cell mono" style={{ color: colourOf(i) }}>{i + 1}</td>
            <td>
              <input type="checkbox" checked={!!f.on} title={t('peq.filterOn')} aria-label={`filter ${i + 1} on`}
                onChange={(e) => onEdit(i, { on: e.target.checked })} />
            </td>
            <td>
              <select aria-label={`filter ${i + 1} type`} value={f.type} onChange={(e) => onEdit(i, { type: e.target.value })}>
                {TYPES.map((ty) => <option key={ty} value={ty}>{t(`peq.type.${ty}`)}</option>)}
              </select>
            </td>
            <td>
              <NumberField value={Number(f.freq) || 1000} min={20} max={20000} step={1} label={`filter ${i + 1} Hz`}
                parse={hzField} onCommit={(freq) => onEdit(i, { freq })} /> Hz
            </td>
            <td>
              {usesGain(f.type) && (
                <>
                  <NumberField value={Number(f.gain) || 0} min={-24} max={12} step={0.1} label={`filter ${i + 1} dB`}
                    parse={dbField} onCommit={(gain) => onEdit(i, { gain })} /> dB
                </>
              )}
            </td>
            <td>
              Q <NumberField value={qOf(f)} min={0.1} max={40} step={0.01} label={`filter ${i + 1} Q`} parse={qField}
                onCommit={(q) => onEdit(i, { q })} />
            </td>
            <td>
              <button type="button" className="tiny" title={t('peq.remove')} onClick={() => onRemove(i)}>✕</button>
            </td>
          </tr>
        ))}
        <tr className="preamp">
          <td colSpan={3}>{t('peq.preamp')}</td>
          <td colSpan={4}>
            <NumberField value={preamp} min={-24} max={12} step={0.1} label="preamp dB" parse={dbField} onCommit={onPreamp} /> dB
          </td>
        </tr>
      </tbody>
    </table>
  );
}
