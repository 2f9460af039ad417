import { useCallback, useEffect, useRef, useState } from 'react';
import { useT } from '../i18n/index.js';
import { busColour } from '../mixer/colours.js';
import { page, useOffered, usePage } from '../store/page.js';
import { busTitle } from '../strips/edits.js';
import CommitField from './CommitField.jsx';
import { DEFAULT_WEB, codecsReady, listenLinks, listenerCounts, weakCode, webChange } from './listening.js';
import { useEscape } from '../controls/useEscape.js';

export const WEB_STATUS_MS = 1500;

const record = (v) => (v && typeof v === 'object' ? v : null);
const settingsOf = (v) => ({ port: Number(v.port) || DEFAULT_WEB.port, code: typeof v.code === 'string' ? v.code : '' });

// The listening status while the panel is shown: asked at once and every
// 1.5 s (a slow answer is waited for, not queued behind); `refresh` asks now.
function useWebStatus() {
  const [status, setStatus] = useState(null);
  const alive = useRef(true);
  const busy = useRef(false);
  const refresh = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    page.call('WebStatus').then(
      (s) => alive.current && record(s) && setStatus(s),
      () => {},
    ).finally(() => {
      busy.current = false;
    });
  }, []);
  useEffect(() => {
    alive.current = true;
    refresh();
    const h = setInterval(refresh, WEB_STATUS_MS);
    return () => {
      alive.current = false;
      clearInterval(h);
    };
  }, [refresh]);
  return [status, refresh];
}

function QrPopup({ qr, onClose }) {
  useEscape(onClose);
  return (
    <div className="qr-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="qr-pop" role="dialog" aria-label="QR">
        <button type="button" className="modal-close" onClick={onClose} aria-label="✕">✕</button>
        <img src={qr.image} alt={qr.link} width="220" height="220" />
        <code className="addr">{qr.link}</code>
      </div>
    </div>
  );
}

function LinkRow({ label, link, canQR, onQR }) {
  const t = useT();
  return (
    <div className="web-link">
      <span className="web-link-label">{label}</span>
      {link ? <a className="addr" href={link} target="_blank" rel="noreferrer">{link}</a> : <span className="addr">…</span>}
      <button type="button" className="tiny" disabled={!link || !canQR} onClick={() => onQR(link)}>{t('web.qr')}</button>
    </div>
  );
}

// Browser listening: codecs, errors, the marked buses with their links and
// listener counts, the port and the access code.
export default function WebStreamPanel() {
  const t = useT();
  const buses = usePage((s) => s.buses);
  const canSettings = useOffered('WebSettings', 'SetWebSettings');
  const canInstall = useOffered('InstallWebCodecs');
  const canQR = useOffered('WebQR');
  const [settings, setSettings] = useState(DEFAULT_WEB);
  const [status, refresh] = useWebStatus();
  const [installing, setInstalling] = useState(false);
  const [installErr, setInstallErr] = useState('');
  const [qr, setQr] = useState(null);

  useEffect(() => {
    let alive = true;
    page.call('WebSettings').then((s) => alive && record(s) && setSettings(settingsOf(s)), () => {});
    return () => {
      alive = false;
    };
  }, []);

  const leave = (field) => (text) => {
    const next = webChange(settings, field, text);
    if (!next) return;
    page.call('SetWebSettings', next).then((s) => {
      if (record(s)) setSettings(settingsOf(s));
      refresh();
    }, () => {});
  };
  const install = () => {
    setInstalling(true);
    setInstallErr('');
    page.call('InstallWebCodecs').then(
      (err) => setInstallErr(typeof err === 'string' ? err : ''),
      (err) => setInstallErr(String(err)),
    ).finally(() => {
      setInstalling(false);
      refresh();
    });
  };
  const showQR = (link) =>
    page.call('WebQR', link).then((image) => typeof image === 'string' && image && setQr({ link, image }), () => {});

  const marked = buses.filter((b) => b.webOut);
  return (
    <section className="net-panel web-panel" data-testid="web-panel">
      <h4>{`📱 ${t('web.head')}`}</h4>
      <p className="hint">{t('web.hint')}</p>
      {status && !codecsReady(status) && (
        <div className="web-codecs">
          <span className="warn">{t('web.codecsMissing')}</span>
          <button type="button" disabled={!canInstall || installing} onClick={install}>
            {installing ? '…' : t('web.codecsLoad')}
          </button>
        </div>
      )}
      {installErr && <p className="error">{installErr}</p>}
      {status?.error && <p className="error">{`${t('web.err')} ${status.error}`}</p>}
      {marked.length === 0 && <p className="hint">{t('web.none')}</p>}
      {marked.map((b) => {
        const links = listenLinks(status, b.index, settings.code);
        return (
          <div key={b.index} className="web-bus" data-testid={`web-${b.index}`}>
            <div className="web-bus-head">
              <span className="bus-no" style={{ '--bus': busColour(b.index) }}>{busTitle(b.index)}</span>
              <span className="web-count">{t('web.listeners', listenerCounts(status, b.index))}</span>
            </div>
            <LinkRow label={`📱 ${t('web.page')}`} link={links?.player} canQR={canQR} onQR={showQR} />
            <LinkRow label={`📻 ${t('web.radio')}`} link={links?.radio} canQR={canQR} onQR={showQR} />
          </div>
        );
      })}
      <div className="web-fields">
        <label>
          {t('web.port')}
          <CommitField className="mono" inputMode="numeric" size={6} data-testid="web-port" disabled={!canSettings}
            value={String(settings.port)} filter={(v) => v.replace(/\D/g, '')} onCommit={leave('port')} />
        </label>
        <label>
          {t('web.code')}
          <CommitField data-testid="web-code" placeholder={t('web.codePh')} disabled={!canSettings}
            value={settings.code} onCommit={leave('code')} />
        </label>
      </div>
      {weakCode(settings.code) && <p className="hint warn" data-testid="web-code-weak">{t('web.codeWeak')}</p>}
      <p className="hint">{t('web.lan')}</p>
      {qr && <QrPopup qr={qr} onClose={() => setQr(null)} />}
    </section>
  );
}
