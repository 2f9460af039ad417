import { useEffect, useState } from 'react';
import { useEscape } from '../controls/useEscape.js';
import { useT } from '../i18n/index.js';
import { page, usePage } from '../store/page.js';
import { readKey, writeKey } from '../store/storage.js';
import CompanionTab from './CompanionTab.jsx';
import HttpTab from './HttpTab.jsx';
import KeysTab from './KeysTab.jsx';
import Modal from './Modal.jsx';
import { controlPort, defaultNames, firstChannelSegment } from './remote.js';

const TAB_KEY = 'sov_ctl_tab';
const TABS = [
  ['keys', 'ctl.keys.head'],
  ['http', 'ctl.http.head'],
  ['comp', 'ctl.comp.head'],
];

// Remote addresses carry the strip's name: said before the HTTP and
// Companion tabs, with the channels still named by default.
function NamesSection({ port }) {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const list = defaultNames(channels);
  const example = `http://127.0.0.1:${port}/api/ch/${firstChannelSegment(channels, 'System')}/mute`;
  return (
    <section className="names">
      <h4>{t('ctl.names.head')}</h4>
      <p>{t('ctl.names.text')}</p>
      <code className="addr">{example}</code>
      <p>{t('ctl.names.after')}</p>
      {list && <p className="warn">{t('ctl.names.default', { list })}</p>}
    </section>
  );
}

// The shortcuts and remote-control dialog (toolbar "⌨").
export default function ControlDialog({ onClose }) {
  const t = useT();
  const [tab, setTab] = useState(() => (TABS.some(([k]) => k === readKey(TAB_KEY)) ? readKey(TAB_KEY) : 'keys'));
  const [info, setInfo] = useState(null);

  useEffect(() => {
    page.call('GetControlInfo').then((i) => i && typeof i === 'object' && setInfo(i), () => {});
  }, []);

  useEscape(onClose);

  const choose = (k) => {
    setTab(k);
    writeKey(TAB_KEY, k);
  };
  // Every change of the remote control keeps the answer it gets.
  const sendSettings = (settings) =>
    page.call('SetControlSettings', settings).then((i) => {
      if (i && typeof i === 'object') setInfo(i);
      return i;
    });
  const port = controlPort(info);

  return (
    <Modal title={t('ctl.title')} className="control-dialog" onClose={onClose}>
      <nav className="tabs" role="tablist">
        {TABS.map(([k, label]) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} className={tab === k ? 'tab on' : 'tab'}
            onClick={() => choose(k)}>
            {t(label)}
          </button>
        ))}
      </nav>
      <div className="modal-body">
        {tab === 'keys' && <KeysTab />}
        {tab !== 'keys' && <NamesSection port={port} />}
        {tab === 'http' && <HttpTab info={info} port={port} send={sendSettings} />}
        {tab === 'comp' && <CompanionTab info={info} port={port} send={sendSettings} />}
      </div>
    </Modal>
  );
}
