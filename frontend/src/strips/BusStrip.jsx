import { memo, useCallback } from 'react';
import AlignButton from '../align/AlignButton.jsx';
import { stripMenuHandler } from '../controls/strip-menu.js';
import { useT } from '../i18n/index.js';
import FxChain from '../fx/FxChain.jsx';
import MeterBlock from '../meters/MeterBlock.jsx';
import { busColour } from '../mixer/colours.js';
import { MAX_BUSES, presets } from '../presets/index.js';
import { page, useOffered, usePage, usePageJSON } from '../store/page.js';
import { EqSection, PeqButton } from '../eq/index.js';
import ChannelPick from './ChannelPick.jsx';
import {
  XOVER_SLOPES, busTitle, chooseOutput, delayMs, outputKey, outputOptions, peqOnCount, sendLine, stepValue, xoverFreq,
} from './edits.js';
import Fader from './Fader.jsx';
import LimiterRow from './LimiterRow.jsx';
import NumberField from './NumberField.jsx';
import OsVolume from './OsVolume.jsx';
import OutputSelect from './OutputSelect.jsx';
import Rename from './Rename.jsx';

const XOVER_MODES = [['', 'OFF'], ['lp', 'LP · SUB'], ['hp', 'HP · TOP'], ['bp', 'BP · MID']];
const DELAY = { min: 0, max: 1000, step: 5 };

// One output strip: label, output device and channel, network send state,
// loop warning, parametric EQ switch, crossover, delay, limiter, mute, fader
// and meter. Every edit goes to the store, which sends the whole bus record.
//
// A strip follows only what it shows, as values: its own record, its
// device's channel count, its network line, its loop; the device list in the
// output select alone. Another strip's change, a network poll's counters or
// a device list answered again redraws no strip.
function BusStrip({ index }) {
  const t = useT();
  const bus = usePage((s) => s.buses.find((b) => b.index === index));
  const netOn = usePage((s) => s.netOn);
  const chanCount = usePage((s) => (bus ? s.outputs.find((d) => d.id === bus.deviceId)?.channels ?? 0 : 0));
  const net = usePageJSON((s) => (bus?.netOut && s.netOn ? sendLine(s.netOut[index], t) : null));
  const looped = usePage((s) => ((s.summary.busLoop >>> index) & 1) === 1);
  const count = usePage((s) => s.buses.length);
  const canSet = useOffered('SetBus');
  const change = useCallback((fields) => page.changeBus(index, fields), [index]);
  if (!bus) return null;

  const canRemove = count > 1;
  const canDup = count < MAX_BUSES;
  const colour = busColour(index);
  const menu = stripMenuHandler(canDup ? [{ icon: '⧉', label: t('dup.bus'), action: () => presets.duplicateOutput?.(index) }] : []);
  const onMenu = canDup ? menu : (e) => e.preventDefault();
  const onPeq = peqOnCount(bus.peq);

  return (
    <div className={canSet ? 'strip bus-strip' : 'strip bus-strip off'} data-testid={`bus-${index}`} onContextMenu={onMenu} style={{ '--bus': colour }}>
      <fieldset className="strip-body" disabled={!canSet}>
        <Rename className="strip-name bus-name" value={bus.label} title={t('bus.rename')} placeholder={t('bus.noName')} allowEmpty
          onCommit={(label) => change({ label })}>
          <span className="bus-no">{busTitle(index)}</span>{' '}
          {bus.label ? <span className="bus-label">{bus.label}</span> : <span className="bus-label dim">{t('bus.noName')}</span>}
        </Rename>
        <OutputSelect label="output" value={outputKey(bus)} options={(outputs) => outputOptions(bus, outputs, netOn, t)}
          choose={(value, outputs) => chooseOutput(bus, value, outputs)} onChange={change} />
        <ChannelPick count={chanCount} mono={bus.outMono} chan={bus.outChan} fields={['outMono', 'outChan']}
          title={t('out.chTitle')} t={t} onChange={change} />
        {net && (
          <div className="net-line" title={net.title}>
            <span className={net.dot} />
            <span className="net-text">{net.text}</span>
          </div>
        )}
        {looped && <div className="loop-warn" title={t('loop.busTitle')}>{`⚠ ${t('loop.bus')}`}</div>}
        <OsVolume deviceId={bus.deviceId} at={bus.outChan ?? 0} call={page.call} title={t('osvol.title')} />
        <EqSection title={busTitle(index)} kind="bus" id={index} mode={bus.eqMode} gains={bus.eqGains} onChange={change} />
        <div className="row peq-row">
          <span className="section-label">PEQ</span>
          <button type="button" className={bus.peqOn ? 'tiny on' : 'tiny'} title={t('peq.onTitle')} aria-pressed={bus.peqOn}
            onClick={() => change({ peqOn: !bus.peqOn })}>{bus.peqOn ? 'ON' : 'OFF'}</button>
          <PeqButton index={index} active={onPeq} />
        </div>
        <FxChain kind="bus" index={index} label={`Bus ${index + 1}`} chain={bus.fxChain} onChain={(fxChain) => change({ fxChain })} />
        <div className="xover" title={t('title.xover')}>
          <span className="section-label">X-OVER</span>
          <select aria-label="X-OVER" value={bus.xoverMode || ''} onChange={(e) => change({ xoverMode: e.target.value })}>
            {XOVER_MODES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
          </select>
          {bus.xoverMode && (
            <div className="xover-fields">
              <label>
                {bus.xoverMode === 'bp' ? 'LO' : 'Hz'}
                <NumberField value={bus.xoverFreq || 100} min={20} max={20000} step={5} label="xover Hz"
                  parse={(s) => xoverFreq(s, 100)} onCommit={(xoverFreq) => change({ xoverFreq })} />
              </label>
              {bus.xoverMode === 'bp' && (
                <label>
                  HI
                  <NumberField value={bus.xoverFreq2 || 3000} min={20} max={20000} step={5} label="xover HI"
                    parse={(s) => xoverFreq(s, 3000)} onCommit={(xoverFreq2) => change({ xoverFreq2 })} />
                </label>
              )}
              <select aria-label="slope" value={bus.xoverSlope || 24} onChange={(e) => change({ xoverSlope: Number(e.target.value) })}>
                {XOVER_SLOPES.map((s) => <option key={s} value={s}>{`${s} dB/oct`}</option>)}
              </select>
            </div>
          )}
        </div>
        <div className="delay">
          <div className="row">
            <span className="section-label">DELAY</span>
            <AlignButton index={index} />
          </div>
          <div className="row">
            <input type="range" min={DELAY.min} max={DELAY.max} step={DELAY.step} value={bus.delayMS || 0}
              title={t('title.delayDbl', { ms: bus.delayMS || 0 })} aria-label="delay"
              onChange={(e) => change({ delayMS: stepValue(e.target.value, DELAY) })}
              onDoubleClick={() => change({ delayMS: 0 })} />
            <NumberField value={bus.delayMS || 0} min={0} max={1000} step={1} label="delay ms" parse={delayMs}
              onCommit={(delayMS) => change({ delayMS })} />
            <span className="unit">ms</span>
          </div>
        </div>
        <LimiterRow limiterOff={bus.limiterOff} kind="bus" index={index} onChange={change} />
        <div className="switches">
          <button type="button" className={bus.mute ? 'sw mute on' : 'sw mute'} aria-pressed={bus.mute}
            onClick={() => change({ mute: !bus.mute })}>MUTE</button>
        </div>
        <div className="fader-meter">
          <Fader value={bus.faderDB} label={`${busTitle(index)} fader`} disabled={!canSet} onChange={(faderDB) => change({ faderDB })} />
          <MeterBlock kind="bus" id={index} meterLufs={bus.meterLufs} onToggleLufs={(meterLufs) => change({ meterLufs })} />
        </div>
      </fieldset>
      <div className="strip-foot">
        <button type="button" className="foot-btn" title={t('bus.remove')} style={canRemove ? undefined : { visibility: 'hidden' }}
          disabled={!canRemove} onClick={() => presets.removeOutput?.(index)}>✕</button>
        <button type="button" className="foot-btn" title={t('dup.bus')} style={canDup ? undefined : { visibility: 'hidden' }}
          disabled={!canDup || !canSet} onClick={() => presets.duplicateOutput?.(index)}>⧉</button>
      </div>
    </div>
  );
}

export default memo(BusStrip);
