import { memo, useEffect, useState } from 'react';

const POLL_MS = 3000;

// The system's own volume of an output device (or one channel of it), shown
// only while the application object reports one (never on this platform).
// `at` null: the whole device.
function OsVolume({ deviceId, at, call, title }) {
  const [vol, setVol] = useState(null); // { vol, name } or null
  useEffect(() => {
    setVol(null);
    if (!deviceId || deviceId === 'none') return undefined;
    let live = true;
    const ask = () => {
      if (document.visibilityState === 'hidden') return;
      const p = at === null ? call('DeviceOutputVolume', deviceId).then((v) => ({ vol: v, name: '' })) : call('DeviceOutputVolumeAt', deviceId, at);
      Promise.resolve(p).then(
        (r) => live && setVol(r && typeof r.vol === 'number' && r.vol >= 0 ? r : null),
        () => live && setVol(null),
      );
    };
    ask();
    const h = setInterval(ask, POLL_MS);
    return () => {
      live = false;
      clearInterval(h);
    };
  }, [deviceId, at, call]);
  if (!vol) return null;
  const pct = Math.round(vol.vol * 100);
  const set = (p) => {
    setVol({ ...vol, vol: p / 100 });
    if (at === null) call('SetDeviceOutputVolume', deviceId, p / 100).catch(() => {});
    else call('SetDeviceOutputVolumeAt', deviceId, at, p / 100).catch(() => {});
  };
  return (
    <div className={pct < 99.5 ? 'osvol damping' : 'osvol'} title={title}>
      <span>{vol.name || 'OS'}</span>
      <input type="range" min={0} max={100} step={1} value={pct} onChange={(e) => set(Number(e.target.value))}
        onDoubleClick={() => set(100)} />
      <span className="mono">{`${pct}%`}</span>
    </div>
  );
}

export default memo(OsVolume);
