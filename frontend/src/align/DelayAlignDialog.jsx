import { useEffect, useRef, useState } from 'react';
import { on } from '../bridge.js';
import { useT } from '../i18n/index.js';
import { busColour } from '../mixer/colours.js';
import { page, usePage } from '../store/page.js';
import { busTitle } from '../strips/edits.js';
import { PASSES, alignResult, delayToApply, keepChoice, micChoices, referenceChoices, resultText } from './align.js';
import Modal from '../dialogs/Modal.jsx';
import { useEscape } from '../controls/useEscape.js';
import './align.css';

const cancel = () => page.call('CancelAlign').catch(() => {});

function Choice({ label, value, choices, onChange, disabled }) {
  return (
    <label className="align-choice">
      <span>{label}</span>
      <select aria-label={label} value={value ?? ''} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
        {choices.map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
      </select>
    </label>
  );
}

// The delay-align dialog of one output: a chirp on the reference bus and on
// this bus, heard by a measurement microphone, tells which one arrives
// later; APPLY delays the earlier one. Closing it stops a measurement.
export default function DelayAlignDialog({ target, onClose }) {
  const t = useT();
  const buses = usePage((s) => s.buses);
  const channels = usePage((s) => s.channels);
  const outputs = usePage((s) => s.outputs);
  const refs = referenceChoices(buses, target, outputs, t);
  const mics = micChoices(channels);
  const [refPick, setRef] = useState(null);
  const [micPick, setMic] = useState(null);
  const ref = keepChoice(refPick, refs);
  const mic = keepChoice(micPick, mics);
  const [percent, setPercent] = useState(null); // null while idle
  const [measured, setMeasured] = useState(null); // {result, ref}
  const [error, setError] = useState('');
  const [applied, setApplied] = useState(false);
  const running = useRef(false);
  useEscape(onClose);

  useEffect(() => {
    const off = on('align-progress', (p) => running.current && setPercent(Number(p) || 0));
    return () => {
      off();
      running.current = false;
      cancel();
    };
  }, []);

  const measure = async () => {
    if (running.current) {
      cancel();
      return;
    }
    setMeasured(null);
    setError('');
    setApplied(false);
    setPercent(0);
    running.current = true;
    const outcome = await page.call('MeasureAlignment', ref, target, mic, PASSES).then(
      (answer) => ({ result: alignResult(answer) }),
      (err) => ({ error: String(err) }),
    );
    if (!running.current) return; // closed meanwhile
    running.current = false;
    setPercent(null);
    if (outcome.result) setMeasured({ result: outcome.result, ref });
    else setError(outcome.error ?? t('align.noResult'));
  };

  const apply = () => {
    const d = delayToApply(measured.result, page.get().buses, measured.ref, target);
    if (!d) return;
    page.changeBus(d.index, { delayMS: d.delayMS });
    setApplied(true);
  };

  const shown = measured && resultText(measured.result, measured.ref, target, t);
  const busy = percent !== null;
  return (
    <Modal title={`DELAY ALIGN — ${busTitle(target)}`} className="align-dialog" style={{ '--bus': busColour(target) }}
      heading={<>DELAY ALIGN — <span className="align-bus">{busTitle(target)}</span></>} onClose={onClose}>
      <div className="modal-body">
        <p className="hint">{t('align.hint')}</p>
        <div className="align-choices">
          <Choice label={t('align.ref')} value={ref} choices={refs} onChange={setRef} disabled={busy} />
          <Choice label={t('align.mic')} value={mic} choices={mics} onChange={setMic} disabled={busy} />
        </div>
        {refs.length === 0 && <p className="warn">{t('align.noRef')}</p>}
        {mics.length === 0 && <p className="warn">{t('align.noMic')}</p>}
        <div className="align-run">
          <button type="button" className={busy ? 'primary running' : 'primary'} disabled={ref === null || mic === null}
            onClick={measure}>
            {busy ? `${t('align.measuring')} ${percent}%` : t('align.measure')}
          </button>
          {busy && <progress max={100} value={percent} />}
        </div>
        {error && <p className="error" role="alert">{error}</p>}
        {shown && (
          <section className="align-result" aria-label="result">
            <p className="mono">{shown.arrivals}</p>
            <p><b className="mono align-delta">{shown.delta}</b> <span className={shown.unsure ? 'mono warn' : 'mono'}>{shown.spread}</span></p>
            <p className="align-plan">{shown.plan}</p>
            {measured.result.deltaMS !== 0 && (
              <button type="button" className="primary" disabled={applied} onClick={apply}>
                {applied ? t('align.applied') : t('align.apply')}
              </button>
            )}
          </section>
        )}
      </div>
    </Modal>
  );
}
