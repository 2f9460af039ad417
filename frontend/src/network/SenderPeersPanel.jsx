import { useEffect, useState } from 'react';
import { useT } from '../i18n/index.js';
import { page, useOffered } from '../store/page.js';
import { joinPeers, splitPeers } from './peers.js';

// Senders whose announcements do not reach this computer, asked directly.
export default function SenderPeersPanel() {
  const t = useT();
  const offered = useOffered('NetPeers', 'SetNetPeers');
  const [text, setText] = useState('');
  const [saved, setSaved] = useState('');
  const keep = (list) => {
    const joined = joinPeers(list);
    setText(joined);
    setSaved(joined);
  };

  useEffect(() => {
    let alive = true;
    page.call('NetPeers').then((list) => alive && keep(list), () => {});
    return () => {
      alive = false;
    };
  }, []);

  const apply = () => {
    const list = splitPeers(text);
    page.call('SetNetPeers', list).then((answer) => keep(Array.isArray(answer) && answer.length > 0 ? answer : list), () => {});
  };

  return (
    <section className="net-panel peers-panel">
      <h4>{t('net.peersHead')}</h4>
      <p className="hint">{t('net.peersHint')}</p>
      <div className="peers-edit">
        <textarea rows={2} aria-label={t('net.peersHead')} placeholder={t('net.peersPh')} value={text}
          disabled={!offered} onChange={(e) => setText(e.target.value)} />
        <button type="button" disabled={!offered || text === saved} onClick={apply}>{t('net.peersApply')}</button>
      </div>
    </section>
  );
}
