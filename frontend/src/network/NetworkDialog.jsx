import { useState } from 'react';
import Modal from '../dialogs/Modal.jsx';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import MulticastQuestion from './MulticastQuestion.jsx';
import SendTable from './SendTable.jsx';
import SenderPeersPanel from './SenderPeersPanel.jsx';
import WebStreamPanel from './WebStreamPanel.jsx';
import { streamLines } from './send-rows.js';
import { useEscape } from '../controls/useEscape.js';
import './network.css';

function FoundStreams() {
  const t = useT();
  const streams = usePage((s) => s.netStreams);
  if (streams.length === 0) return <p className="hint">{t('net.foundNone')}</p>;
  return (
    <ul className="found">
      {streams.map((s) => {
        const { head, detail } = streamLines(s, t);
        return (
          <li key={`${s.name}@${s.addr}:${s.port}`}>
            <div className="found-name">{head}</div>
            <div className="found-detail mono">{detail}</div>
          </li>
        );
      })}
    </ul>
  );
}

// The switch of network audio and the keep-awake choice that goes with it.
function SwitchSection() {
  const t = useT();
  const netOn = usePage((s) => s.netOn);
  const awake = usePage((s) => s.awake);
  const canSwitch = useOffered('SetNetEnabled');
  const canAwake = useOffered('SetAwakeAuto');
  const [switching, setSwitching] = useState(false);

  // On only when on was asked and not refused; the lists follow at once.
  const toggle = () => {
    const want = !netOn;
    setSwitching(true);
    page.call('SetNetEnabled', want).then((ok) => ok, () => false).then((ok) => {
      page.set({ netOn: want && ok !== false });
      return page.pollNetwork();
    }).catch(() => {}).finally(() => setSwitching(false));
  };
  const setAuto = (on) =>
    page.call('SetAwakeAuto', on).then((st) => st && typeof st === 'object' && page.set({ awake: st }), () => {});

  return (
    <section className="net-switch">
      <button type="button" className={netOn ? 'net-power on' : 'net-power'} aria-pressed={netOn}
        disabled={!canSwitch || switching} onClick={toggle}>
        {netOn ? t('net.isOn') : t('net.isOff')}
      </button>
      <span className="hint">{netOn ? t('net.onHint') : t('net.offHint')}</span>
      <label className="opt awake-auto" title={t('net.awakeHint')}>
        <input type="checkbox" checked={awake.auto !== false} disabled={!canAwake} onChange={(e) => setAuto(e.target.checked)} />
        {`☕ ${t('net.awakeAuto')}`}
      </label>
    </section>
  );
}

// The network dialog (toolbar "🌐"): sending, found streams, browser
// listening and sender peers while network audio is on.
export default function NetworkDialog({ onClose }) {
  const t = useT();
  const netOn = usePage((s) => s.netOn);
  const [asking, setAsking] = useState(null); // bus index the multicast question is about
  useEscape(() => (asking !== null ? setAsking(null) : onClose()));

  const confirmMulticast = () => {
    page.changeBus(asking, { netMulticast: true });
    setAsking(null);
  };

  const question = asking !== null && <MulticastQuestion onCancel={() => setAsking(null)} onConfirm={confirmMulticast} />;
  return (
    <Modal title={t('net.title')} className="net-dialog" onClose={onClose} over={question}>
      <div className="modal-body">
        <SwitchSection />
        {netOn && (
          <>
            <section className="net-panel">
              <h4>{t('net.sendHead')}</h4>
              <p className="hint">{t('net.sendHint')}</p>
              <SendTable onMulticast={setAsking} />
            </section>
            <section className="net-panel" data-testid="found">
              <h4>{t('net.foundHead')}</h4>
              <FoundStreams />
              <p className="hint">{t('net.useHint')}</p>
            </section>
            <WebStreamPanel />
            <SenderPeersPanel />
          </>
        )}
        <section className="net-panel perm">
          <h4>{t('net.permHead')}</h4>
          <p className="hint">{t('net.permWin')}</p>
        </section>
      </div>
    </Modal>
  );
}
