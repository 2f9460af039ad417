import { useCallback, useEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { useEscape } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { page } from '../store/page.js';
import { AIRWINDOWS_ID } from './algorithms.js';
import AlgorithmPicker from './AlgorithmPicker.jsx';
import { createTextAsker, paramStep, paramText, pluginThreadBusy, shownParams } from './chain.js';
import '../dialogs/dialogs.css';

// The parameters of one effect slot: a slider per parameter with the
// plug-in's own text for its value, and for the Airwindows Consolidated
// plug-in its algorithm picker. onParam(id, value) reports each change.
export default function ParamsDialog({ kind, index, slot, record, title, onParam, onClose }) {
  const t = useT();
  const [params, setParams] = useState(null); // null while loading
  // Why the list could not be read: never shown as a plug-in without parameters.
  const [failure, setFailure] = useState('');
  const airwindows = record.id === AIRWINDOWS_ID;

  const load = useCallback(() => {
    page.call('GetEffectParams', kind, index, slot).then(
      (list) => {
        setFailure('');
        setParams(Array.isArray(list) ? list : []);
      },
      (e) => {
        setFailure(String(e));
        setParams([]);
      },
    );
  }, [kind, index, slot]);
  useEffect(load, [load]);

  const patchRow = (id, fields) => setParams((list) => list && list.map((p) => (p.id === id ? { ...p, ...fields } : p)));
  const texts = useMemo(() => createTextAsker({
    ask: (id, value) => page.call('EffectParamText', kind, index, slot, id, value),
    show: (id, text) => patchRow(id, { text }),
  }), [kind, index, slot]);
  useEffect(() => () => texts.stop(), [texts]);

  useEscape(onClose);

  const move = (p, value) => {
    patchRow(p.id, { value });
    page.call('SetEffectParam', kind, index, slot, p.id, value).catch(() => {});
    onParam(p.id, value);
    texts.moved(p.id, value);
  };

  const rows = params ? shownParams(params, airwindows) : [];
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal fx-params" role="dialog" aria-label={title}>
        <div className="modal-head">
          <h3>{`${title} — ${record.name || record.id}`}</h3>
          <button type="button" className="modal-close" aria-label="close" onClick={onClose}>✕</button>
        </div>
        <div className="modal-body">
          {airwindows && <AlgorithmPicker kind={kind} index={index} slot={slot} onSwitched={load} />}
          {failure && <p className="hint">{pluginThreadBusy(failure) ? t('params.busy') : failure}</p>}
          {params && !failure && rows.length === 0 && <p className="hint">{t('params.none')}</p>}
          {rows.length > 0 && (
            <div className="param-rows">
              {rows.map((p) => (
                <label className="param-row" key={p.id}>
                  <span className="param-name" title={p.module}>{p.name}</span>
                  <input type="range" min={p.min} max={p.max} step={paramStep(p)} value={p.value} aria-label={p.name}
                    onChange={(e) => move(p, Number(e.target.value))} onDoubleClick={() => move(p, p.default)} />
                  <span className="param-value">{paramText(p)}</span>
                </label>
              ))}
            </div>
          )}
          <p className="hint">{t('params.foot')}</p>
        </div>
      </div>
    </div>,
    document.body,
  );
}
