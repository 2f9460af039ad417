import { useMemo, useState } from 'react';
import { buildCompanionPages, companionFileText, previewMark } from '../companion/build.js';
import { DECKS, DEFAULT_DECK, deckFor, deckLabel, gridHeight, hasEncoders } from '../companion/decks.js';
import { companionItems } from '../companion/items.js';
import { baseAddress } from '../companion/labels.js';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import { readKey, writeKey } from '../store/storage.js';
import { withChange } from './remote.js';

const DECK_KEY = 'sov_comp_deck';
const FILL_KEY = 'sov_comp_fill';
const INTERVALS = [100, 250, 500, 1000];
const LOCAL = '127.0.0.1';

// One preview cell: what the key will show on the deck.
function Cell({ control, inactive }) {
  const m = previewMark(control);
  if (!m) return <div className={inactive ? 'cell empty inactive' : 'cell empty'} />;
  const body = {
    meter: [m.label, <span key="b" className="bar" />, 'MUTE'],
    mute: [m.label, 'MUTE'],
    strip: [m.label, <span key="b" className="bar" />],
    encoder: ['⟲', m.label],
    talk: [m.label, 'TALK'],
    up: [m.label, '▲'],
    down: [m.label, '▼'],
    pageup: ['⇧'],
    pagedown: ['⇩'],
    tag: [m.label],
  }[m.kind] ?? [m.label];
  return (
    <div className={`cell ${m.kind}`} data-kind={m.kind}>
      {body.map((x, i) => (typeof x === 'string' ? <span key={i}>{x}</span> : x))}
    </div>
  );
}

function Preview({ config, deck }) {
  const t = useT();
  const pages = Object.keys(config.pages);
  const [shown, setShown] = useState('1');
  const p = config.pages[pages.includes(shown) ? shown : '1'];
  const rows = gridHeight(deck);
  const enc = hasEncoders(deck);
  return (
    <div className="comp-preview">
      {pages.length > 1 && (
        <div className="comp-pages">
          {pages.map((k) => (
            <button key={k} type="button" className={k === shown ? 'on' : ''} onClick={() => setShown(k)}>
              {t('ctl.comp.page')} {k}
            </button>
          ))}
        </div>
      )}
      <div className="comp-grid" style={{ gridTemplateColumns: `repeat(${deck.columns}, 58px)` }}>
        {Array.from({ length: rows }, (_, r) =>
          Array.from({ length: deck.columns }, (_, c) => (
            <Cell key={`${r}/${c}`} control={p.controls[r]?.[c]} inactive={enc && r >= deck.rows} />
          )),
        )}
      </div>
    </div>
  );
}

export default function CompanionTab({ info, port, send }) {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const buses = usePage((s) => s.buses);
  const canSave = useOffered('SaveCompanionConfig');
  const [deckKey, setDeckKey] = useState(() => deckFor(readKey(DECK_KEY) ?? DEFAULT_DECK).key);
  const [interval, setRefresh] = useState(250);
  const [fill, setFill] = useState(() => readKey(FILL_KEY) === '1');
  const [host, setHost] = useState(LOCAL);
  const [saved, setSaved] = useState('');
  const deck = deckFor(deckKey);
  const lanIPs = info?.settings?.allowLAN && Array.isArray(info?.lanIPs) ? info.lanIPs : [];
  const chosenHost = host === LOCAL || lanIPs.includes(host) ? host : LOCAL;
  const running = !!info?.running;

  const config = useMemo(
    () =>
      buildCompanionPages({
        items: companionItems(channels, buses),
        base: baseAddress(chosenHost, port),
        deck: deckKey,
        interval,
        fill,
      }),
    [channels, buses, chosenHost, port, deckKey, interval, fill],
  );

  const enableHttp = () => send(withChange(info, { httpEnabled: true })).catch(() => {});
  const exportFile = async () => {
    if (!running) await enableHttp();
    const path = await page.call('SaveCompanionConfig', companionFileText(config)).catch(() => '');
    if (typeof path === 'string' && path) setSaved(path.split('/').pop());
  };
  const toggleTalk = (c) => page.changeChannel(c.id, { talkback: !c.talkback });
  const targets = channels.length + buses.length > 0;

  return (
    <section className="comp-tab">
      <h4>{t('ctl.comp.head')}</h4>
      <p className="hint">{t('ctl.comp.hint')}</p>
      <div className="comp-options">
        <select value={deckKey} data-testid="deck" onChange={(e) => {
          setDeckKey(e.target.value);
          writeKey(DECK_KEY, e.target.value);
        }}>
          {Object.values(DECKS).map((d) => <option key={d.key} value={d.key}>{deckLabel(d)}</option>)}
        </select>
        <label>
          {t('ctl.comp.refresh')}{' '}
          <select value={interval} onChange={(e) => setRefresh(Number(e.target.value))}>
            {INTERVALS.map((ms) => <option key={ms} value={ms}>{ms} ms</option>)}
          </select>
        </label>
        <label className="opt">
          <input type="checkbox" checked={fill} onChange={(e) => {
            setFill(e.target.checked);
            writeKey(FILL_KEY, e.target.checked ? '1' : '0');
          }} />
          {t('ctl.comp.fill')}
        </label>
        <label>
          {t('ctl.comp.host')}{' '}
          <select value={chosenHost} onChange={(e) => setHost(e.target.value)}>
            <option value={LOCAL}>{LOCAL} ({t('ctl.comp.thisMac')})</option>
            {lanIPs.map((ip) => <option key={ip} value={ip}>{ip}</option>)}
          </select>
        </label>
      </div>
      <button type="button" className="primary" disabled={!targets || !canSave} onClick={exportFile}
        data-testid="export">
        {t('ctl.comp.export')}
      </button>
      {saved && <p className="ok">{t('ctl.comp.saved', { name: saved })}</p>}
      {channels.length > 0 && (
        <div className="talk">
          <h5>{t('ctl.comp.talkHead')}</h5>
          <p className="hint">{t('ctl.comp.talkHint')}</p>
          <div className="chips">
            {channels.map((c) => (
              <button key={c.id} type="button" className={c.talkback ? 'chip on' : 'chip'} onClick={() => toggleTalk(c)}>
                {c.talkback ? '🎙 ' : ''}
                {(c.name ?? '').trim() || `CH ${c.id}`}
              </button>
            ))}
          </div>
        </div>
      )}
      {!running && (
        <p className="warn">
          {t('ctl.comp.needHttp')}{' '}
          <button type="button" onClick={enableHttp}>{t('ctl.comp.enableHttp')}</button>
        </p>
      )}
      <p className="hint">{t('ctl.comp.live')}</p>
      {targets && (
        <>
          <h5>{t('ctl.comp.preview')}</h5>
          <Preview config={config} deck={deck} />
        </>
      )}
    </section>
  );
}
