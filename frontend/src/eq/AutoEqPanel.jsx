import { useEffect, useRef, useState } from 'react';
import { on } from '../bridge.js';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';

const SECONDS = [5, 8, 15];
const LEVELS = [-18, -12, -9];
const AUTO_BANDS = 31;

const micName = (c) => c.name || `CH ${c.id}`;

// What a finished run shows: exactly 31 gains are the result; an error its
// text; any other answer the general failure.
export function autoEqOutcome({ answer, err }, t) {
  if (err !== undefined) return { error: err };
  if (Array.isArray(answer) && answer.length === AUTO_BANDS && answer.every((g) => Number.isFinite(Number(g)))) {
    return { gains: answer.map(Number) };
  }
  return { error: t('eq.autoFailed') };
}

// Automatic room EQ of a bus: pink noise out, a measurement microphone on
// an input, 31 gains back. The run is cancelled when the panel (or the
// editor holding it) closes, so its result cannot land on a closed editor.
export default function AutoEqPanel({ bus, onGains, onDone }) {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const canCal = useOffered('LoadMicCalibration', 'ClearMicCalibration');
  const [mic, setMic] = useState(channels[0]?.id ?? 0);
  const [seconds, setSeconds] = useState(8);
  const [level, setLevel] = useState(-12);
  const [cal, setCal] = useState('');
  const [error, setError] = useState('');
  const [percent, setPercent] = useState(null); // null while idle
  const running = useRef(false);

  useEffect(() => {
    const off = on('autoeq-progress', (p) => running.current && setPercent(Number(p) || 0));
    return () => {
      off();
      if (running.current) page.call('CancelAutoEQ').catch(() => {});
      running.current = false;
    };
  }, []);

  const start = async () => {
    setError('');
    setPercent(0);
    running.current = true;
    const run = page.call('RunAutoEQ', bus, mic, seconds, level).then(
      (answer) => ({ answer }),
      (err) => ({ err: String(err) }),
    );
    const outcome = autoEqOutcome(await run, t);
    if (!running.current) return; // closed meanwhile: the run was cancelled
    running.current = false;
    setPercent(null);
    if (outcome.gains) {
      onGains(outcome.gains);
      onDone();
    } else setError(outcome.error);
  };
  const loadCal = async () => {
    try {
      const name = await page.call('LoadMicCalibration', mic);
      if (name) setCal(name);
    } catch (e) {
      setError(String(e));
    }
  };
  const clearCal = () => {
    setCal('');
    page.call('ClearMicCalibration', mic).catch(() => {});
  };

  if (percent !== null) {
    return (
      <section className="eq-panel auto-panel" aria-label="AUTO-EQ">
        <div className="row">
          <b className="panel-name">AUTO-EQ</b>
          <progress max={100} value={percent} />
          <span className="mono" role="status">{`${t('eq.autoRunning')} ${percent}%`}</span>
          <button type="button" onClick={() => page.call('CancelAutoEQ').catch(() => {})}>{`✕ ${t('eq.autoCancel')}`}</button>
        </div>
      </section>
    );
  }
  return (
    <section className="eq-panel auto-panel" aria-label="AUTO-EQ">
      <div className="row">
        <b className="panel-name">AUTO-EQ</b>
        <label>
          {t('eq.autoMic')}{' '}
          <select aria-label="mic" value={mic} onChange={(e) => {
            setMic(Number(e.target.value));
            setCal('');
          }}>
            {channels.map((c) => <option key={c.id} value={c.id}>{micName(c)}</option>)}
          </select>
        </label>
        <select aria-label="seconds" value={seconds} onChange={(e) => setSeconds(Number(e.target.value))}>
          {SECONDS.map((s) => <option key={s} value={s}>{`${s} s`}</option>)}
        </select>
        <select aria-label="level" value={level} onChange={(e) => setLevel(Number(e.target.value))}>
          {LEVELS.map((l) => <option key={l} value={l}>{`${l} dB`}</option>)}
        </select>
        <button type="button" title={t('eq.calHint')} disabled={!canCal} onClick={loadCal}>🎤 CAL</button>
        {cal && (
          <span className="chip mono">
            {cal}
            <button type="button" className="chip-x" aria-label="×" onClick={clearCal}>×</button>
          </span>
        )}
        <button type="button" className="start" onClick={start}>▶ START</button>
      </div>
      <p className="warn">{t('eq.autoWarn')}</p>
      {error && <p className="error" role="alert">{error}</p>}
    </section>
  );
}
