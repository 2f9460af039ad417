import { memo, useState } from 'react';
import ControlDialog from '../dialogs/ControlDialog.jsx';
import { useT } from '../i18n/index.js';
import NetworkDialog from '../network/NetworkDialog.jsx';
import { MAX_BUSES } from '../store/page-store.js';
import { page, useOffered, usePage } from '../store/page.js';
import { presets } from './strip-slots.js';

const anyPFL = (s) => s.channels.some((c) => c.pfl);

// A preset action is offered when its module and its operations exist.
function useAction(name, ...ops) {
  const ok = useOffered(...ops);
  return ok && typeof presets[name] === 'function' ? presets[name] : null;
}

function Toolbar({ toolbarRef }) {
  const t = useT();
  const active = usePage((s) => s.channels.length > 0);
  const loading = usePage((s) => s.loading && s.audioStatus.state !== 'failed');
  const busCount = usePage((s) => s.buses.length);
  const bindings = usePage((s) => s.hotkeys.length);
  const netOn = usePage((s) => s.netOn);
  const awake = usePage((s) => s.awake);
  const pfl = usePage(anyPFL);
  const awakeOffered = useOffered('GetAwake', 'SetAwakeManual');
  const controlOffered = useOffered('SetHotkeys', 'SuspendHotkeys', 'GetControlInfo', 'SetControlSettings');
  const [controlOpen, setControlOpen] = useState(false);
  const netOffered = useOffered('SetNetEnabled');
  const [netOpen, setNetOpen] = useState(false);
  const newMixer = useAction('newMixer', 'ClearMixer', 'SetBus');
  const save = useAction('save', 'SavePresetQuick', 'SavePreset', 'EffectState');
  const saveAs = useAction('saveAs', 'SavePreset', 'EffectState');
  const load = useAction('load', 'LoadPreset', 'ClearMixer');
  const addInput = useAction('addInput', 'AddChannel');
  const addOutput = useAction('addOutput', 'SetBus');

  const awakeMark = awake.manual ? 'on' : awake.active ? 'auto' : '';
  const awakeTitle = t(awake.manual ? 'awake.on' : awake.active ? 'awake.auto' : 'awake.off');
  const toggleAwake = () =>
    page.call('SetAwakeManual', !awake.manual).then(
      (st) => st && typeof st === 'object' && page.set({ awake: st }),
      () => {},
    );
  const keysTitle = bindings > 0 ? `${t('ctl.button.title')} — ${t('ctl.button.active', { n: bindings })}` : t('ctl.button.title');

  return (
    <header className="toolbar" data-drag ref={toolbarRef}>
      <span className="logo">SORVANE X</span>
      <span className={loading ? 'state loading' : active ? 'state active' : 'state'} data-testid="state">
        <span className="dot" />
        {loading ? t('state.loading') : active ? 'ACTIVE' : 'IDLE'}
      </span>
      <span className="group">
        <button type="button" disabled={!newMixer} onClick={() => newMixer()}>NEW</button>
        <button type="button" title={t('save.title')} disabled={!save}
          onClick={(e) => (e.shiftKey && saveAs ? saveAs() : save())}>
          SAVE
        </button>
        <button type="button" title={t('saveas.title')} disabled={!saveAs} onClick={() => saveAs()}>SAVE AS…</button>
        <button type="button" disabled={!load} onClick={() => load()}>LOAD</button>
      </span>
      <span className="group">
        <button type="button" className="icon" title={t('refresh.title')} onClick={() => page.loadLists().catch(() => {})}>
          ⟳
        </button>
        <button type="button" className={bindings > 0 ? 'icon lit' : 'icon'} title={keysTitle} data-testid="keys"
          disabled={!controlOffered} onClick={() => setControlOpen(true)}>
          ⌨
        </button>
        <button type="button" className={netOn ? 'icon lit' : 'icon'} title={t('net.button.title')} data-testid="net"
          disabled={!netOffered} onClick={() => setNetOpen(true)}>
          🌐
        </button>
        <button type="button" className={`icon awake ${awakeMark}`} title={awakeTitle} disabled={!awakeOffered}
          onClick={toggleAwake} data-testid="awake">
          ☕
        </button>
        {pfl && (
          <button type="button" className="pfl-clear" title={t('pflclear.title')} onClick={page.clearPFL}>
            PFL ✕
          </button>
        )}
      </span>
      <span className="spacer" />
      <span className="group">
        <button type="button" className="add" disabled={!addInput} onClick={() => addInput()}>+ INPUT</button>
        <button type="button" className="add" disabled={!addOutput || busCount >= MAX_BUSES} onClick={() => addOutput()}>
          + OUTPUT
        </button>
      </span>
      {controlOpen && <ControlDialog onClose={() => setControlOpen(false)} />}
      {netOpen && <NetworkDialog onClose={() => setNetOpen(false)} />}
    </header>
  );
}

export default memo(Toolbar);
