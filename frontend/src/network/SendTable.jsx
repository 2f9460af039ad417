import { memo, useCallback } from 'react';
import { useT } from '../i18n/index.js';
import { busColour } from '../mixer/colours.js';
import { page, useOffered, usePage } from '../store/page.js';
import { busTitle } from '../strips/edits.js';
import CommitField from './CommitField.jsx';
import { busOutputText, sendStatus } from './send-rows.js';

// One bus: where it plays, its network and browser switches, the stream
// name, the send mode and how the sending goes. SEND only switches the
// network send: a bus keeps playing on its sound card (also the default
// output) as the hint above the table says; "Network only" is chosen in the
// strip's output select.
const SendRow = memo(function SendRow({ index, onMulticast }) {
  const t = useT();
  const bus = usePage((s) => s.buses.find((b) => b.index === index));
  const outputs = usePage((s) => s.outputs);
  const info = usePage((s) => s.netOut[index]);
  const canSet = useOffered('SetBus');
  const change = useCallback((fields) => page.changeBus(index, fields), [index]);
  if (!bus) return null;

  const name = bus.netName ?? '';
  const commitName = (text) => {
    const next = text.trim();
    if (next !== name) change({ netName: next });
  };
  const chooseMode = (mode) => (mode === 'multi' ? onMulticast(index) : change({ netMulticast: false }));

  return (
    <div className="send-row" data-testid={`send-${index}`} style={{ '--bus': busColour(index) }}>
      <div className="send-bus">
        <span className="bus-no">{busTitle(index)}</span>
        <span className="send-out" title={busOutputText(bus, outputs, t)}>{busOutputText(bus, outputs, t)}</span>
      </div>
      <button type="button" className={bus.netOut ? 'send-toggle on' : 'send-toggle'} aria-pressed={!!bus.netOut}
        disabled={!canSet} onClick={() => change({ netOut: !bus.netOut })}>
        {`🌐 ${t('net.send')}`}
      </button>
      <button type="button" className={bus.webOut ? 'send-toggle on' : 'send-toggle'} aria-pressed={!!bus.webOut}
        title={t('web.sendTitle')} disabled={!canSet} onClick={() => change({ webOut: !bus.webOut })}>
        {`📱 ${t('web.send')}`}
      </button>
      <CommitField className="stream-name" value={name} aria-label="stream name" title={t('net.nameTitle')}
        placeholder={info?.name || t('net.namePh')} disabled={!canSet} onCommit={commitName} />
      <select className={bus.netMulticast ? 'send-mode multi' : 'send-mode'} aria-label="send mode"
        title={t('net.modeTitle')} value={bus.netMulticast ? 'multi' : 'direct'} disabled={!canSet}
        onChange={(e) => chooseMode(e.target.value)}>
        <option value="direct">{t('net.modeDirect')}</option>
        <option value="multi">{`⚠ ${t('net.modeMulti')}`}</option>
      </select>
      <div className="send-status">
        {sendStatus(bus, info, t).map((p) => (
          <span key={p.kind} className={p.kind} title={p.title}>{p.text}</span>
        ))}
      </div>
    </div>
  );
});

export default function SendTable({ onMulticast }) {
  const buses = usePage((s) => s.buses);
  return (
    <div className="send-table">
      {buses.map((b) => (
        <SendRow key={b.index} index={b.index} onMulticast={onMulticast} />
      ))}
    </div>
  );
}
