import { memo, useEffect, useMemo, useRef } from 'react';
import { call } from '../bridge.js';
import { useT } from '../i18n/index.js';
import { drawOnFrames } from '../meters/meter-frames.js';
import { miniBar } from '../meters/meter-math.js';
import { busColour } from '../mixer/colours.js';
import { page, usePage, usePageIndices } from '../store/page.js';
import { busIndices } from '../store/page-store.js';

// A horizontal level bar following LevelStore; redrawn only when its
// rounded level changes. `pick(snapshot)` gives the level in dB.
const MiniBar = memo(function MiniBar({ pick, testId }) {
  const ref = useRef(null);
  useEffect(() => {
    let shown = null;
    const draw = (snap) => {
      const bar = miniBar(pick(snap));
      if (bar.level === shown) return;
      shown = bar.level;
      ref.current.style.width = `${bar.width}%`;
      ref.current.className = `mini-fill ${bar.colour}`;
    };
    return drawOnFrames(draw);
  }, [pick]);
  return (
    <div className="mini-bar" data-testid={testId}>
      <div className="mini-fill" ref={ref} />
    </div>
  );
});

const busPicks = Array.from({ length: 16 }, (_, i) => (snap) => snap.buses?.[i]);
// The overall bar: the loudest bus (-120 without buses).
function loudestOf(indices) {
  return (snap) => indices.reduce((m, i) => Math.max(m, snap.buses?.[i] ?? -120), -120);
}

const MiniRow = memo(function MiniRow({ bus }) {
  const set = (fields) => page.changeBus(bus.index, fields);
  return (
    <div className="mini-row">
      <span className="mini-name" style={{ color: busColour(bus.index) }}>{`B${bus.index + 1}`}</span>
      <MiniBar pick={busPicks[bus.index]} testId={`mini-bar-${bus.index}`} />
      <input type="range" className="fader" min={-60} max={6} step={0.5} value={bus.faderDB}
        onChange={(e) => set({ faderDB: Number(e.target.value) })} onDoubleClick={() => set({ faderDB: 0 })} />
      <span className="mini-db mono">{bus.faderDB.toFixed(1)}</span>
      <button type="button" className={bus.mute ? 'mute on' : 'mute'} onClick={() => set({ mute: !bus.mute })}>M</button>
    </div>
  );
});

export default function MiniMixer() {
  const t = useT();
  const buses = usePage((s) => s.buses);
  const indices = usePageIndices(busIndices);
  const master = useMemo(() => loudestOf(indices), [indices]);
  return (
    <div className="mini" data-testid="mini">
      <header className="mini-head" data-drag>
        <span className="logo">SORVANE X</span>
        <span className="spacer" />
        <button type="button" onClick={() => call('ShowMixer').catch(() => {})}>{t('mini.openMixer')}</button>
        <button type="button" className="icon" onClick={() => call('HideWindow').catch(() => {})}>✕</button>
      </header>
      <div className="mini-rows">
        {buses.map((b) => (
          <MiniRow key={b.index} bus={b} />
        ))}
        <div className="mini-row master">
          <span className="mini-name">MASTER</span>
          <MiniBar pick={master} testId="mini-master" />
        </div>
      </div>
    </div>
  );
}
