import { useEffect, useState } from 'react';
import { bridgeKind, call, on } from './bridge.js';

const EVENTS = ['ui:mode', 'control:applied', 'update:install'];

// The frame: toolbar and the view area. The mixer views come later.
export default function App() {
  const [version, setVersion] = useState('');
  const [mini, setMini] = useState(false);
  const [events, setEvents] = useState([]);

  useEffect(() => {
    call('IsMiniMode').then((m) => setMini(!!m), () => {});
    call('GetCurrentVersion').then((v) => v && setVersion(v), () => {});
    call('Platform').then((p) => {
      if (p) document.documentElement.classList.add(`os-${p}`);
    }, () => {});
    const offs = EVENTS.map((name) =>
      on(name, (data) => {
        if (name === 'ui:mode') setMini(!!data?.mini);
        setEvents((list) => [{ name, data }, ...list].slice(0, 6));
      }),
    );
    return () => offs.forEach((off) => off());
  }, []);

  return (
    <div className={mini ? 'frame mini' : 'frame'}>
      <header className="toolbar" data-drag>
        <span className="brand">Sorvane X</span>
        <span className="version" data-testid="version">{version && `v${version}`}</span>
        <span className="spacer" />
        <button type="button" onClick={() => call(mini ? 'ShowMixer' : 'ShowMiniMixer')}>
          {mini ? 'Mixer' : 'Mini'}
        </button>
      </header>
      <main className="view">
        <h1 data-testid="mode">{mini ? 'Mini mixer' : 'Mixer'}</h1>
        <p className="bridge" data-testid="bridge">
          Bridge: {bridgeKind} {version ? '— connected' : '— waiting'}
        </p>
        <ul className="events" data-testid="events">
          {events.map((e, i) => (
            <li key={i}>
              <code>{e.name}</code> {JSON.stringify(e.data)}
            </li>
          ))}
        </ul>
      </main>
    </div>
  );
}
