import { useT } from '../i18n/index.js';
import { page, usePage } from '../store/page.js';
import ShortcutField from './ShortcutField.jsx';
import { controlTargets } from './remote.js';
import { rebind } from './shortcuts.js';

const ACTIONS = [
  ['mute', null],
  ['up', 'ctl.up'],
  ['down', 'ctl.down'],
];
const STEPS = [0.5, 1, 2, 3, 6];

const suspend = (on) => page.call('SuspendHotkeys', on).catch(() => {});

export default function KeysTab() {
  const t = useT();
  const channels = usePage((s) => s.channels);
  const buses = usePage((s) => s.buses);
  const bindings = usePage((s) => s.hotkeys);
  const statuses = usePage((s) => s.hotkeyStatus);
  const step = usePage((s) => s.hotkeyStep);
  const targets = controlTargets(channels, buses);

  // The store's list at the time of the change: a recording ends after its render.
  const change = (target, action, keys) => page.setHotkeys(rebind(page.get().hotkeys, target, action, keys));
  const field = (target, action) => {
    const i = bindings.findIndex((b) => b.target === target && b.action === action);
    return (
      <ShortcutField keys={i >= 0 ? bindings[i].keys : ''} status={i >= 0 ? statuses[i] : null}
        onChange={(k) => change(target, action, k)} suspend={suspend} />
    );
  };

  return (
    <section className="keys-tab">
      <h4>{t('ctl.keys.head')}</h4>
      <p className="hint">{t('ctl.keys.hint')}</p>
      {targets.length === 0 ? (
        <p className="hint">{t('ctl.noTargets')}</p>
      ) : (
        <table className="keys-table">
          <thead>
            <tr>
              <th />
              {ACTIONS.map(([a, label]) => <th key={a}>{label ? t(label) : 'MUTE'}</th>)}
            </tr>
          </thead>
          <tbody>
            {targets.map((x) => {
              const sub = x.sub.startsWith('ctl.') ? t(x.sub) : x.sub;
              return (
                <tr key={x.target} data-target={x.target}>
                  <td className="target" title={sub}>
                    <div className="target-label">{x.label}</div>
                    <div className="target-sub">{sub}</div>
                  </td>
                  {ACTIONS.map(([a]) => <td key={a} data-action={a}>{field(x.target, a)}</td>)}
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="step-row">
        <label>
          {t('ctl.step')}{' '}
          <select value={step} onChange={(e) => page.setHotkeys(bindings, Number(e.target.value))}>
            {STEPS.map((s) => <option key={s} value={s}>{s} dB</option>)}
          </select>
        </label>
        <p className="hint">{t('ctl.hold')}</p>
      </div>
    </section>
  );
}
