// The input strip's source select: its key for a channel, its option groups,
// and what choosing an option changes.

export const NET_CLEARED = Object.freeze({
  netName: '', netAddr: '', netPort: 0, netRate: 0, netChans: 0, netBits: 0, netDirect: false,
});

export const SYSTEM_CABLE = '__system__';
export const SCK_SYSTEM = '__sck_system__';
const SCK_APP = '__sck_app_';
const NET = '__net_';

export const isNetSource = (ch) => !!(ch.netName || ch.netAddr);
const netLabel = (ch) => ch.netName || ch.netAddr;

export function sourceKey(ch) {
  if (isNetSource(ch)) return NET + netLabel(ch);
  if (ch.sckPid === -1) return SCK_SYSTEM;
  if (ch.sckPid > 0) return SCK_APP + ch.sckPid;
  return ch.deviceId ?? '';
}

// The option groups, in order; each {label, options: [{value, label, disabled}]}.
// ctx: {inputs, apps, sckSupported, netOn, streams}.
export function sourceGroups(ch, ctx, t) {
  const groups = [];
  const special = [];
  // A channel keeps showing its own source even where capture is not offered.
  if (ctx.sckSupported || ch.sckPid === -1) special.push({ value: SCK_SYSTEM, label: t('opt.procSystem') });
  special.push({ value: SYSTEM_CABLE, label: t('opt.systemCable') });
  groups.push({ label: t('group.special'), options: special });

  const apps = ctx.apps ?? [];
  if ((ctx.sckSupported && apps.length > 0) || ch.sckPid > 0) {
    const options = [];
    if (ch.sckPid > 0 && !apps.some((a) => a.pid === ch.sckPid)) {
      options.push({ value: SCK_APP + ch.sckPid, label: `🎵 ${ch.sckAppName || '?'}` });
    }
    for (const a of apps) options.push({ value: SCK_APP + a.pid, label: `🎵 ${a.name}` });
    groups.push({ label: t('group.apps'), options });
  }

  const streams = ctx.streams ?? [];
  if (ctx.netOn || isNetSource(ch)) {
    const options = [];
    if (ctx.netOn && streams.length === 0 && !isNetSource(ch)) {
      options.push({ value: '__net_none__', label: t('net.none'), disabled: true });
    }
    if (isNetSource(ch) && !streams.some((s) => s.name === netLabel(ch))) {
      options.push({ value: NET + netLabel(ch), label: `⚠ ${netLabel(ch)}` });
    }
    for (const s of streams) {
      const mine = s.local ? ` (${t('net.thisMac')})` : '';
      options.push({ value: NET + s.name, label: `🌐 ${s.name}${mine}` });
    }
    groups.push({ label: t('group.network'), options });
  }

  const inputs = ctx.inputs ?? [];
  const devices = [{ value: 'none', label: t('opt.noInput') }];
  const plainDevice = ch.deviceId !== 'none' && !(ch.sckPid > 0) && ch.sckPid !== -1 && !isNetSource(ch);
  // A channel on the system's default input (an empty id) says so rather
  // than showing the first entry as its source.
  if (plainDevice && !ch.deviceId) devices.push({ value: '', label: t('opt.defaultIn') });
  if (plainDevice && ch.deviceId && !inputs.some((d) => d.id === ch.deviceId)) {
    devices.push({ value: ch.deviceId, label: `⚠ ${t('opt.deviceMissing')}`, disabled: true });
  }
  for (const d of inputs) devices.push({ value: d.id, label: d.name });
  groups.push({ label: t('group.devices'), options: devices });
  return groups;
}

// The applications playing now, asked again when a source select opens: a
// program started after the page loaded can be picked. io: {call, set}; a
// failed or malformed answer keeps the list the page has.
export async function refreshApps(io) {
  let apps;
  try {
    apps = await io.call('ListSCKApps');
  } catch {
    return;
  }
  if (Array.isArray(apps)) io.set({ sckApps: apps });
}

// What choosing `value` changes: the fields to merge, or null when nothing
// changes. io: {call, alert, confirm, toast, t}; ctx as for sourceGroups plus
// {busDevices (set of ids), tapMode}.
export async function chooseSource(ch, value, ctx, io) {
  if (value.startsWith(NET)) {
    const name = value.slice(NET.length);
    const s = (ctx.streams ?? []).find((x) => x.name === name);
    if (!s) return null;
    return {
      deviceId: '', deviceName: '', isLoopback: false, sckPid: 0, sckAppName: '',
      netName: s.name ?? '', netAddr: s.addr ?? '', netPort: s.port ?? 0, netRate: s.rate ?? 0,
      netChans: s.chans ?? 0, netBits: s.bits ?? 0, netDirect: !!s.direct,
      ...(isNetSource(ch) ? {} : { netBufMs: 200 }),
    };
  }
  if (value === SYSTEM_CABLE) {
    let id = '';
    try {
      id = (await io.call('RouteSystemAudio')) ?? '';
    } catch {
      id = '';
    }
    if (!id) {
      io.alert(io.t('alert.cable'));
      return null;
    }
    return { deviceId: id, isLoopback: false, sckPid: 0, sckAppName: '', inChan: 0, inMono: false, ...NET_CLEARED };
  }
  if (value === SCK_SYSTEM || value.startsWith(SCK_APP)) {
    let allowed = false;
    try {
      allowed = !!(await io.call('SCKRequestAccess'));
    } catch {
      allowed = false;
    }
    if (!allowed) {
      io.alert(io.t('alert.sckPerm'));
      return null;
    }
    if (value === SCK_SYSTEM) {
      if (!ctx.tapMode) io.toast(io.t('toast.doubleOut'));
      return { deviceId: '', isLoopback: false, sckPid: -1, sckAppName: '', ...NET_CLEARED };
    }
    const pid = Number(value.slice(SCK_APP.length));
    const app = (ctx.apps ?? []).find((a) => a.pid === pid);
    return { deviceId: '', isLoopback: false, sckPid: pid, sckAppName: app?.name ?? '', ...NET_CLEARED };
  }
  const dev = (ctx.inputs ?? []).find((d) => d.id === value);
  if (dev?.isLoopback && ctx.busDevices?.has(dev.id)) {
    if (!(await io.confirm(io.t('confirm.loopFeedback')))) return null;
  }
  return {
    deviceId: value,
    deviceName: value === 'none' ? '' : dev?.name ?? '',
    isLoopback: !!dev?.isLoopback,
    sckPid: 0, sckAppName: '', inChan: 0, inMono: false, ...NET_CLEARED,
  };
}

// The devices the buses play on: each bus's id, or the default output's when
// empty; "none" and unknown defaults are left out.
export function busDeviceIds(buses, outputs) {
  const def = (outputs ?? []).find((d) => d.isDefault)?.id ?? '';
  const ids = new Set();
  for (const b of buses) {
    const id = b.deviceId ? b.deviceId : def;
    if (id && id !== 'none') ids.add(id);
  }
  return ids;
}
