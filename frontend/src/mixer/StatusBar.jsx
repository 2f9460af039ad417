import { memo } from 'react';
import { useT } from '../i18n/index.js';
import { bufferMs } from '../meters/meter-math.js';
import { page, usePage } from '../store/page.js';
import { toggleTheme, useTheme } from '../theme.js';
import UpdatePill from '../update/UpdatePill.jsx';
import LanguagePicker from './LanguagePicker.jsx';
import StatusMessage from './StatusMessage.jsx';

const BUFFERS = [128, 256, 512, 1024, 2048];

function StatusBar({ barRef }) {
  const t = useT();
  const theme = useTheme();
  const audio = usePage((s) => s.audio);
  const inputs = usePage((s) => s.channels.length);
  const buses = usePage((s) => s.buses.length);
  const drops = usePage((s) => s.summary.drops);
  const underruns = usePage((s) => s.summary.underruns);
  const loading = usePage((s) => s.loading);
  const version = usePage((s) => s.version);

  const setBuffer = (frames) => {
    const next = { ...page.get().audio, bufferFrames: frames };
    page.set({ audio: next });
    page.call('ApplyAudioSettings', next).catch(() => {});
  };

  return (
    <footer className="statusbar" ref={barRef}>
      <span className="rate" title={t('foot.rateTitle')}>48 kHz · float32</span>
      <label className="buffer" title={t('foot.bufferTitle')}>
        Buffer{' '}
        <select value={audio.bufferFrames} onChange={(e) => setBuffer(Number(e.target.value))} data-testid="buffer">
          {BUFFERS.map((f) => (
            <option key={f} value={f}>{f}</option>
          ))}
        </select>{' '}
        <span className="mono" data-testid="latency">{bufferMs(audio.bufferFrames)}</span>
      </label>
      <span className="counts" data-testid="counts">
        {loading ? '' : t('foot.counts', { i: t('foot.inputs', { n: inputs }), b: t('foot.buses', { n: buses }) })}
      </span>
      {(drops > 0 || underruns > 0) && (
        <button type="button" className="xrun mono" title={t('foot.xrunTitle')} data-testid="xrun"
          onClick={() => page.call('ResetXruns').catch(() => {})}>
          {`XRUN ${drops}/${underruns} ⟲`}
        </button>
      )}
      <UpdatePill />
      <StatusMessage />
      <span className="spacer" />
      <button type="button" className="theme" title={t('theme.title')} onClick={toggleTheme} data-testid="theme">
        {theme === 'light' ? '☾' : '☀'}
      </button>
      <LanguagePicker />
      <span className="version" data-testid="version">{`Sorvane X v${version || '?'}`}</span>
    </footer>
  );
}

export default memo(StatusBar);
