import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { t as currentT, useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import { INSTALL, chooseSlot, hasPlugin, openAfterRemoval, pluginLabel, pluginValue, slotIds, slotValue, withParam } from './chain.js';
import { createInstaller } from './install.js';
import ParamsDialog from './ParamsDialog.jsx';
import './fx.css';

const GUI_DELAY_MS = 300;
// An answer holds for the plug-in it was asked for at that place.
const guiKey = (i, slot) => `${i}:${slot.path}|${slot.id}`;

// One installer for every chain: a second request while one runs is ignored.
export const installer = createInstaller({
  call: page.call,
  status: page.showStatus,
  error: page.showError,
  t: (...a) => currentT(...a),
  setPlugins: (plugins) => page.set({ plugins }),
});

// The effect chain of a strip: one select per slot (plug-in or remove), the
// plug-in's own window and the parameter dialog, and a select that appends
// a plug-in or installs the effect pack. kind "ch" with a channel id or
// "bus" with a bus index; label names the strip in titles; onChain gets the
// whole new chain.
export default function FxChain({ kind, index, label, chain = [], onChain }) {
  const t = useT();
  const plugins = usePage((s) => s.plugins);
  const canSet = useOffered('SetEffectSlot');
  const canInstall = useOffered('InstallFXPack');
  const canGui = useOffered('OpenEffectGUI', 'EffectHasGUI');
  const canParams = useOffered('GetEffectParams');
  const installing = useSyncExternalStore(installer.subscribe, installer.installing);
  const [open, setOpen] = useState(null);
  const [gui, setGui] = useState({}); // guiKey -> has an editor
  const latest = useRef(chain);
  latest.current = chain;

  // Which slots have an editor, asked one after another once the list of
  // plug-ins has settled.
  const ids = slotIds(chain);
  useEffect(() => {
    if (!canGui) return undefined;
    let live = true;
    const h = setTimeout(async () => {
      const answers = {};
      for (const [i, slot] of latest.current.entries()) {
        if (!live) return;
        if (hasPlugin(slot)) answers[guiKey(i, slot)] = (await page.call('EffectHasGUI', kind, index, i).catch(() => false)) === true;
      }
      if (live) setGui(answers);
    }, GUI_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(h);
    };
  }, [ids, kind, index, canGui]);

  const choose = async (slot, select) => {
    const value = select.value;
    select.value = slot < chain.length ? slotValue(chain[slot], plugins) : ''; // until the application answers
    if (value === INSTALL) {
      installer.install();
      return;
    }
    const done = await chooseSlot(latest.current, slot, value, plugins, (i, path, id) =>
      page.call('SetEffectSlot', kind, index, i, path, id));
    if (!done) return;
    setOpen((o) => openAfterRemoval(o, done.removed));
    onChain(done.chain);
  };
  const openGui = (slot) =>
    page.call('OpenEffectGUI', kind, index, slot, `${chain[slot].name || 'Plugin'} — ${label}`).catch(() => {});
  const installEntry = (
    <option value={INSTALL} disabled={!canInstall}>{installing ? t('fx.installing') : t('fx.install')}</option>
  );
  const pluginOptions = plugins.map((p) => <option key={pluginValue(p)} value={pluginValue(p)}>{pluginLabel(p)}</option>);

  return (
    <div className="fx-chain">
      <span className="section-label">FX</span>
      {chain.map((slot, i) => {
        const value = slotValue(slot, plugins);
        const listed = plugins.some((p) => pluginValue(p) === value);
        return (
          <div className="fx-slot" key={i}>
            <select title={t('fx.slotTitle', { n: i + 1 })} value={value} disabled={!canSet} onChange={(e) => choose(i, e.target)}>
              <option value="">{t('fx.remove')}</option>
              {!listed && <option value={value}>{slot.name || slot.id}</option>}
              {pluginOptions}
            </select>
            {hasPlugin(slot) && (
              <div className="fx-buttons">
                {gui[guiKey(i, slot)] && (
                  <button type="button" className="tiny" title={t('fx.guiTitle')} onClick={() => openGui(i)}>GUI</button>
                )}
                <button type="button" className={open === i ? 'tiny on' : 'tiny'} disabled={!canParams}
                  onClick={() => setOpen(i)}>PARAMS</button>
              </div>
            )}
          </div>
        );
      })}
      <select className="fx-add" title={t('fx.addTitle')} value="" disabled={!canSet}
        onChange={(e) => choose(chain.length, e.target)}>
        <option value="">{chain.length === 0 ? t('fx.add') : t('fx.addMore')}</option>
        {pluginOptions}
        {installEntry}
      </select>
      {open !== null && chain[open] && (
        <ParamsDialog kind={kind} index={index} slot={open} record={chain[open]} title={`${label} — FX ${open + 1}`}
          onParam={(id, value) => onChain(withParam(latest.current, open, id, value))} onClose={() => setOpen(null)} />
      )}
    </div>
  );
}
