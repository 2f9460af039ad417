import { useEffect, useState } from 'react';
import { useT } from '../i18n/index.js';
import { usePage } from '../store/page.js';
import { exampleAddresses, portToSend, withChange } from './remote.js';

function CopyButton({ text }) {
  const t = useT();
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return undefined;
    const h = setTimeout(() => setDone(false), 1200);
    return () => clearTimeout(h);
  }, [done]);
  const copy = () => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => setDone(true), () => {});
  };
  return <button type="button" className="copy" onClick={copy}>{done ? '✓' : t('ctl.copy')}</button>;
}

export default function HttpTab({ info, port, send }) {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const [portText, setPortText] = useState(String(port));
  useEffect(() => setPortText(String(port)), [port]);
  const settings = info?.settings ?? {};
  const change = (c) => send(withChange(info, c)).catch(() => {});
  const leavePort = () => {
    const p = portToSend(portText, port);
    if (p !== null) change({ port: p });
    else setPortText(String(port));
  };
  const base = `http://127.0.0.1:${port}`;
  const lan = settings.allowLAN && Array.isArray(info?.lanIPs) && info.lanIPs.length > 0;

  return (
    <section className="http-tab">
      <h4>{t('ctl.http.head')}</h4>
      <p className="hint">{t('ctl.http.hint')}</p>
      <label className="opt">
        <input type="checkbox" checked={!!settings.httpEnabled} onChange={(e) => change({ httpEnabled: e.target.checked })} />
        {t('ctl.http.enable')}
      </label>
      <label className="port">
        {t('ctl.http.port')}{' '}
        <input type="text" inputMode="numeric" value={portText} size={6} data-testid="port"
          onChange={(e) => setPortText(e.target.value.replace(/\D/g, ''))} onBlur={leavePort}
          onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()} />
      </label>
      <label className="opt">
        <input type="checkbox" checked={!!settings.allowLAN} onChange={(e) => change({ allowLAN: e.target.checked })} />
        {t('ctl.http.lan')}
      </label>
      {settings.allowLAN && <p className="warn">{t('ctl.http.lanWarn')}</p>}
      {info?.error && <p className="error" data-testid="busy">{t('ctl.http.busy', { port })}</p>}
      {info?.running && (
        <div className="examples">
          {exampleAddresses(port, channels).map((a) => (
            <div key={a} className="example">
              <code className="addr">{a}</code>
              <CopyButton text={a} />
            </div>
          ))}
          {lan && (
            <p>
              {t('ctl.http.lanAddr')} {info.lanIPs.map((ip) => `http://${ip}:${port}`).join(' · ')}
            </p>
          )}
          <a className="button" href={`${base}/`} target="_blank" rel="noreferrer">{t('ctl.http.help')}</a>
        </div>
      )}
    </section>
  );
}
