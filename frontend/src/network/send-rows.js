// Texts of the network dialog's send table and found-streams list.
import { outputKey } from '../strips/edits.js';

// Where a bus plays besides the network.
export function busOutputText(bus, outputs, t) {
  if (outputKey(bus) === '__netonly') return t('opt.netOnly');
  if (bus.deviceId === 'none') return t('opt.noOutput');
  if (!bus.deviceId) return t('opt.defaultOut');
  return (outputs ?? []).find((d) => d.id === bus.deviceId)?.name || bus.deviceName || '?';
}

// The send status of a bus as pieces {kind, text, title}: a firewall
// warning when its announcement does not come back; while it sends, where
// to (or "starting…" before the first status) and the packet count.
export function sendStatus(bus, info, t) {
  const parts = [];
  if (info?.blocked) parts.push({ kind: 'blocked', text: `? ${t('net.blockedShortOther')}`, title: t('net.blockedOther') });
  if (!bus.netOut) return parts;
  if (!info) return [...parts, { kind: 'dest', text: t('net.starting') }];
  if (info.direct) {
    const n = Math.max(0, Number(info.receivers) || 0);
    const who = n === 1 ? t('net.receivers1') : t('net.receivers', { n });
    parts.push({ kind: 'dest', text: `${who} · ${info.addr}` });
  } else {
    const at = `${info.addr}:${info.port}`;
    parts.push({ kind: 'dest', text: at, title: info.lastErr ? `${at} — ${info.lastErr}` : at });
  }
  const errors = Number(info.errors) || 0;
  parts.push({
    kind: errors > 0 ? 'packets errors' : 'packets',
    text: `↑${Number(info.packets) || 0}${errors > 0 ? ` ✕${errors}` : ''}`,
    title: errors > 0 ? info.lastErr : undefined,
  });
  return parts;
}

// The two lines of a found stream.
export function streamLines(s, t) {
  let head = `🌐 ${s.name}`;
  if (s.local) head += ` (${t('net.thisMac')})`;
  if (s.manual) head += ` · ${t('net.manual')}`;
  const mode = s.direct ? t('net.modeDirect') : t('net.modeMulti');
  const detail = `${mode} · ${s.addr}:${s.port} · ${s.rate / 1000} kHz · ${s.chans} ch · ${s.bits} bit`;
  return { head, detail };
}
