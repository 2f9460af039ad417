import { memo, useCallback, useEffect, useRef, useState } from 'react';
import Knob from '../controls/Knob.jsx';
import { stripMenuHandler } from '../controls/strip-menu.js';
import { useT } from '../i18n/index.js';
import MeterBlock from '../meters/MeterBlock.jsx';
import { presets } from '../presets/index.js';
import { page, useOffered, usePage, usePageIndices } from '../store/page.js';
import { busIndices } from '../store/page-store.js';
import { EqSection } from '../eq/index.js';
import { busColour } from '../mixer/colours.js';
import FxChain from '../fx/FxChain.jsx';
import ChannelPick from './ChannelPick.jsx';
import {
  LOWCUT_HZ, LOWCUT_SLOPES, NET_BUFFERS, gainText, inputChannelDevice, loopBusText, netLine, panText, sendOf,
  setSend, toggleBus,
} from './edits.js';
import Fader from './Fader.jsx';
import Rename from './Rename.jsx';
import SendEditor from './SendEditor.jsx';
import { isNetSource } from './source.js';
import SourceSelect from './SourceSelect.jsx';

const NO_LOOPS = [];

// One input strip: source, gain, pan, low cut, routing with send levels,
// mute / solo / PFL, fader and meter. Every edit goes to the store, which
// sends the whole channel record.
//
// A strip follows only what it shows, as values: its own record, the bus
// numbers, its loops, its network line, its device's channel count. A change
// to another strip, a bus's settings or a poll's unrelated answer redraws no
// strip.
function ChannelStrip({ id }) {
  const t = useT();
  const ch = usePage((s) => s.channels.find((c) => c.id === id));
  const buses = usePageIndices(busIndices);
  const loops = usePageIndices((s) => s.summary.loops?.[id] ?? NO_LOOPS);
  const chanCount = usePage((s) => (ch ? inputChannelDevice(ch, s.inputs)?.channels ?? 0 : 0));
  const net = useNetLine(id, !!ch && isNetSource(ch), t);
  const cueOn = usePage((s) => !!s.cue.deviceId);
  const canUpdate = useOffered('UpdateChannel');
  const canPFL = useOffered('SetChannelPFL');
  const [sendBus, setSendBus] = useState(null);
  const [lcOpen, setLcOpen] = useState(null); // 'hz' | 'slope' | null

  const change = useCallback((fields) => page.changeChannel(id, fields), [id]);
  if (!ch) return null;

  const menu = stripMenuHandler([{ icon: '⧉', label: t('dup.channel'), action: () => presets.duplicateInput?.(id) }]);
  const sendOpen = sendBus !== null && buses.includes(sendBus);
  const routeClick = (index) => (e) => {
    if (e.altKey) {
      e.preventDefault();
      setSendBus(sendBus === index ? null : index);
    } else change({ buses: toggleBus(ch.buses, index) });
  };

  return (
    <div className={canUpdate ? 'strip ch-strip' : 'strip ch-strip off'} data-testid={`ch-${id}`} onContextMenu={menu}>
      <fieldset className="strip-body" disabled={!canUpdate}>
        <Rename className="strip-name" value={ch.name} title={t('ch.rename')} onCommit={(name) => change({ name })}>
          {ch.name}
        </Rename>
        <SourceSelect ch={ch} onChange={change} />
        <ChannelPick count={chanCount} mono={ch.inMono} chan={ch.inChan} fields={['inMono', 'inChan']}
          title={t('in.chTitle')} t={t} onChange={change} />
        {net && (
          <div className="net-line">
            <span className={net.lit ? 'dot lit' : 'dot'} />
            <span className="net-text mono" title={ch.netAddr}>{net.text}</span>
            <select title={t('net.bufTitle')} value={ch.netBufMs || 200} onChange={(e) => change({ netBufMs: Number(e.target.value) })}>
              {NET_BUFFERS.map((ms) => <option key={ms} value={ms}>{`${ms} ms`}</option>)}
            </select>
          </div>
        )}
        <div className="knob-row">
          {[
            { label: 'GAIN', value: ch.gainDB, min: -20, max: 40, format: gainText, on: ch.gainOn, colour: 'var(--green)',
              title: t('title.gainOn'), set: (gainDB) => change({ gainDB }), toggle: () => change({ gainOn: !ch.gainOn }) },
            { label: 'PAN', value: ch.pan, min: -1, max: 1, format: panText, on: ch.panOn, colour: 'var(--yellow)',
              title: t('title.panOn'), set: (pan) => change({ pan }), toggle: () => change({ panOn: !ch.panOn }) },
          ].map((k) => (
            <div className="knob-cell" key={k.label}>
              <Knob label={k.label} value={k.value} min={k.min} max={k.max} format={k.format} disabled={!k.on || !canUpdate}
                colour={k.colour} onChange={k.set} />
              <button type="button" className={k.on ? 'tiny on' : 'tiny'} title={k.title} aria-pressed={k.on}
                onClick={k.toggle}>ON</button>
            </div>
          ))}
        </div>
        <div className="lc-row" title="Low-Cut / rumble filter — kills mic rumble and low feedback">
          <button type="button" className={ch.lowCut ? 'tiny on' : 'tiny'} aria-pressed={ch.lowCut}
            onClick={() => change({ lowCut: !ch.lowCut })}>LC</button>
          <LowCutChoice open={lcOpen === 'hz'} onOpen={(o) => setLcOpen(o ? 'hz' : null)} disabled={!ch.lowCut}
            title={`Cutoff: ${ch.lowCutHz || 80} Hz`} label={`${ch.lowCutHz || 80} Hz`} values={LOWCUT_HZ} unit="Hz"
            value={ch.lowCutHz || 80} onPick={(lowCutHz) => change({ lowCutHz })} />
          <LowCutChoice open={lcOpen === 'slope'} onOpen={(o) => setLcOpen(o ? 'slope' : null)}
            title={`Slope: ${ch.lowCutSlope || 12} dB/oct`} label={`${ch.lowCutSlope || 12} dB`} values={LOWCUT_SLOPES}
            unit="dB/oct" value={ch.lowCutSlope || 12} onPick={(lowCutSlope) => change({ lowCutSlope })} />
        </div>
        <EqSection title={ch.name} kind="ch" id={id} mode={ch.eqMode} gains={ch.eqGains} onChange={change} />
        <FxChain kind="ch" index={id} label={ch.name} chain={ch.fxChain} onChain={(fxChain) => change({ fxChain })} />
        <div className="route">
          <span className="section-label">ROUTE</span>
          <div className="route-buttons">
            {buses.length === 0 && <span className="hint">{t('hint.noBus')}</span>}
            {buses.map((index) => {
              const on = ch.buses.includes(index);
              const looped = loops.includes(index);
              const send = sendOf(ch, index);
              const title = looped ? t('loop.chTitle') : send !== 0 ? `${send > 0 ? '+' : ''}${send} dB · ${t('send.hint')}` : t('send.hint');
              return (
                <button key={index} type="button" aria-pressed={on} title={title}
                  className={`route-btn${on ? ' on' : ''}${looped ? ' looped' : ''}${send !== 0 ? ' has-send' : ''}`}
                  style={on ? { background: busColour(index), borderColor: busColour(index) } : undefined}
                  onClick={routeClick(index)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setSendBus(sendBus === index ? null : index);
                  }}>
                  {index + 1}
                </button>
              );
            })}
          </div>
          {sendOpen && (
            <SendEditor bus={sendBus} level={sendOf(ch, sendBus)} t={t} onClose={() => setSendBus(null)}
              onSet={(db) => change({ busSends: setSend(ch.busSends, sendBus, db) })} />
          )}
        </div>
        {loops.length > 0 && (
          <div className="loop-warn" title={t('loop.chTitle')}>{`⚠ ${t('loop.ch', { buses: loopBusText(loops) })}`}</div>
        )}
        <div className="switches">
          <button type="button" className={ch.mute ? 'sw mute on' : 'sw mute'} aria-pressed={ch.mute}
            onClick={() => change({ mute: !ch.mute })}>MUTE</button>
          <button type="button" className={ch.solo ? 'sw solo on' : 'sw solo'} aria-pressed={ch.solo}
            onClick={() => change({ solo: !ch.solo })}>SOLO</button>
          <button type="button" className={ch.pfl ? 'sw pfl on' : 'sw pfl'} aria-pressed={ch.pfl}
            disabled={!canPFL || (!cueOn && !ch.pfl)} title={cueOn ? t('pfl.title') : t('pfl.needCue')}
            onClick={() => change({ pfl: !ch.pfl })}>PFL</button>
        </div>
        <div className="fader-meter">
          <Fader value={ch.faderDB} label={`${ch.name} fader`} disabled={!canUpdate} onChange={(faderDB) => change({ faderDB })} />
          <MeterBlock kind="ch" id={id} meterLufs={ch.meterLufs} onToggleLufs={(meterLufs) => change({ meterLufs })} />
        </div>
      </fieldset>
      <div className="strip-foot">
        <button type="button" className="foot-btn" title={t('ch.remove')} onClick={() => presets.removeInput?.(id)}>✕</button>
        <button type="button" className="foot-btn" title={t('dup.channel')} disabled={!canUpdate}
          onClick={() => presets.duplicateInput?.(id)}>⧉</button>
      </div>
    </div>
  );
}

// The network line of a network source: its light and text selected as
// values, since every network poll answers all streams again.
function useNetLine(id, isNet, t) {
  const lit = usePage((s) => isNet && netLine(s.netIn[id], s.netOn, t).lit);
  const text = usePage((s) => (isNet ? netLine(s.netIn[id], s.netOn, t).text : ''));
  return isNet ? { lit, text } : null;
}

// A low-cut value button that opens its list of choices; a click outside
// closes it.
function LowCutChoice({ open, onOpen, disabled, title, label, values, unit, value, onPick }) {
  const ref = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const outside = (e) => ref.current && !ref.current.contains(e.target) && onOpen(false);
    window.addEventListener('mousedown', outside, true);
    return () => window.removeEventListener('mousedown', outside, true);
  }, [open, onOpen]);
  return (
    <span className="lc-choice" ref={ref}>
      <button type="button" className="tiny" disabled={disabled} title={title} onClick={() => onOpen(!open)}>{label}</button>
      {open && (
        <span className="lc-menu">
          {values.map((v) => (
            <button key={v} type="button" className={v === value ? 'tiny on' : 'tiny'}
              onClick={() => {
                onPick(v);
                onOpen(false);
              }}>{`${v} ${unit}`}</button>
          ))}
        </span>
      )}
    </span>
  );
}

export default memo(ChannelStrip);
