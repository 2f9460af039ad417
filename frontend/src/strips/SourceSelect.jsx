import { memo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useT } from '../i18n/index.js';
import { page, useOffered, usePage } from '../store/page.js';
import { questions } from '../store/questions.js';
import {
  SCK_SYSTEM, SYSTEM_CABLE, busDeviceIds, chooseSource, refreshApps, sourceGroups, sourceKey,
} from './source.js';

// An input strip's source select. It alone follows the lists its options
// come from (devices, applications, network streams), so a poll that changes
// one redraws the selects, not the strips around them.
//
// While its menu may be open the select keeps the entries it opened with:
// the web view's menu holds the entries by position as they were when it
// opened, so entries added above the current one under an open menu made
// Escape (or a click) land on a different source. Lists that changed
// meanwhile are shown once the select closes, or just before it opens again.
function SourceSelect({ ch, onChange }) {
  const t = useT();
  const inputs = usePage((s) => s.inputs);
  const apps = usePage((s) => s.sckApps);
  const sckSupported = usePage((s) => s.sckSupported);
  const netOn = usePage((s) => s.netOn);
  const streams = usePage((s) => s.netStreams);
  const canCable = useOffered('RouteSystemAudio');
  const canSCK = useOffered('SCKRequestAccess');
  const [held, setHeld] = useState(null);

  const live = { inputs, apps, sckSupported: sckSupported && canSCK, netOn, streams };
  const ctx = held ?? live;
  const groups = sourceGroups(ch, ctx, t);
  // The lists now, drawn before the menu takes its entries (the default
  // action of the key or press that opens it comes after this handler).
  const hold = () => flushSync(() => setHeld(live));
  const release = () => setHeld(null);
  const pick = async (e) => {
    const select = e.target;
    const value = select.value;
    select.value = sourceKey(ch); // shows the old source until the change lands
    release();
    // The buses' devices and the capture mode matter only to the choice
    // itself: read when it is made rather than followed.
    const s = page.get();
    const fields = await chooseSource(ch, value, { ...ctx, busDevices: busDeviceIds(s.buses, s.outputs), tapMode: s.tapMode }, {
      call: page.call, t, alert: questions.tell, confirm: questions.ask, toast: page.showStatus,
    });
    if (fields) onChange(fields);
  };
  // Pointing at the select (and opening it) lists the applications again,
  // so a program started after the page loaded is there when it opens.
  const asking = useRef(false);
  const refresh = () => {
    if (!live.sckSupported || asking.current) return;
    asking.current = true;
    refreshApps({ call: page.call, set: page.set }).finally(() => {
      asking.current = false;
    });
  };
  const opening = () => {
    hold();
    refresh();
  };
  const disabledOption = (value) => (value === SYSTEM_CABLE && !canCable) || (value === SCK_SYSTEM && !canSCK);

  return (
    <select className="source" aria-label="source" value={sourceKey(ch)} onChange={pick} onPointerEnter={refresh}
      onMouseDown={opening} onKeyDown={hold} onFocus={refresh} onBlur={release}>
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
