import { memo } from 'react';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import {
  SCK_SYSTEM, SYSTEM_CABLE, busDeviceIds, chooseSource, refreshApps, sourceGroups, sourceKey,
} from './source.js';

// An input strip's source select. It alone follows the lists its options
// come from (devices, applications, network streams), so a poll that changes
// one redraws the selects, not the strips around them.
function SourceSelect({ ch, onChange }) {
  const t = useT();
  const inputs = usePage((s) => s.inputs);
  const apps = usePage((s) => s.sckApps);
  const sckSupported = usePage((s) => s.sckSupported);
  const netOn = usePage((s) => s.netOn);
  const streams = usePage((s) => s.netStreams);
  const canCable = useOffered('RouteSystemAudio');
  const canSCK = useOffered('SCKRequestAccess');

  const ctx = { inputs, apps, sckSupported: sckSupported && canSCK, netOn, streams };
  const groups = sourceGroups(ch, ctx, t);
  const pick = async (e) => {
    const select = e.target;
    const value = select.value;
    select.value = sourceKey(ch); // shows the old source until the change lands
    // The buses' devices and the capture mode matter only to the choice
    // itself: read when it is made rather than followed.
    const s = page.get();
    const fields = await chooseSource(ch, value, { ...ctx, busDevices: busDeviceIds(s.buses, s.outputs), tapMode: s.tapMode }, {
      call: page.call, t, alert: (m) => window.alert(m), confirm: async (m) => window.confirm(m), toast: page.showStatus,
    });
    if (fields) onChange(fields);
  };
  // Opening the select (pointer or keyboard focus) lists the applications again.
  const open = () => {
    if (ctx.sckSupported) refreshApps({ call: page.call, set: page.set });
  };
  const disabledOption = (value) => (value === SYSTEM_CABLE && !canCable) || (value === SCK_SYSTEM && !canSCK);

  return (
    <select className="source" aria-label="source" value={sourceKey(ch)} onChange={pick} onMouseDown={open} onFocus={open}>
      {groups.map((g) => (
        <optgroup key={g.label} label={g.label}>
          {g.options.map((o) => (
            <option key={o.value} value={o.value} disabled={o.disabled || disabledOption(o.value)}>{o.label}</option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

export default memo(SourceSelect);
