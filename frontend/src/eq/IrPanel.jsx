import { useState } from 'react';
import { useT } from '../i18n/index.js';
import { page } from '../store/page.js';

const RATES = [
  [44100, '44.1 kHz'],
  [48000, '48 kHz'],
  [96000, '96 kHz'],
];
const LENGTHS = [1024, 2048, 4096, 8192];
const baseName = (path) => String(path).split('/').pop();

// Export of the 31-band curve as a correction impulse response, optionally
// folded into a cabinet response the user picks.
export default function IrPanel({ gains }) {
  const t = useT();
  const [rate, setRate] = useState(48000);
  const [taps, setTaps] = useState(2048);
  const [cab, setCab] = useState(false);
  const [result, setResult] = useState(null); // {ok, text}

  const save = async () => {
    try {
      const path = await page.call('ExportIR', gains.map(Number), rate, taps, cab);
      if (path) setResult({ ok: true, text: t('ir.saved', { name: baseName(path) }) });
    } catch (e) {
      setResult({ ok: false, text: `⚠ ${e}` });
    }
  };

  return (
    <section className="eq-panel ir-panel" aria-label="IR">
      <div className="row">
        <b className="panel-name">IR</b>
        <select aria-label="IR rate" value={rate} disabled={cab} onChange={(e) => setRate(Number(e.target.value))}>
          {RATES.map(([r, label]) => <option key={r} value={r}>{label}</option>)}
        </select>
        <select aria-label="IR length" value={taps} onChange={(e) => setTaps(Number(e.target.value))}>
          {LENGTHS.map((n) => <option key={n} value={n}>{n}</option>)}
        </select>
        <span>{t('ir.samples')}</span>
        <label title={t('ir.cabHint')}>
          <input type="checkbox" checked={cab} onChange={(e) => setCab(e.target.checked)} /> {t('ir.cab')}
        </label>
        <button type="button" onClick={save}>{`⤓ ${t('ir.export')}`}</button>
      </div>
      <p className={result && !result.ok ? 'warn' : 'muted'}>
        {result ? result.text : cab ? t('ir.cabHint') : t('ir.info')}
      </p>
    </section>
  );
}
