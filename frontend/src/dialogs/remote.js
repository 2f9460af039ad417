// The remote-control side of the shortcuts dialog: targets of the keys tab,
// the addresses shown as examples, the port field's rules.

export const DEFAULT_PORT = 8775;

export function controlPort(info) {
  const p = Number(info?.settings?.port);
  return Number.isInteger(p) && p > 0 ? p : DEFAULT_PORT;
}

// The settings to send for a change: the known ones (or the default port)
// with the change merged in.
export function withChange(info, change) {
  return { ...(info?.settings ?? { port: DEFAULT_PORT }), ...change };
}

// The port to send when the field is left: a whole number min…65535 that
// differs from the stored one, else null.
export function portToSend(text, stored, min = 1) {
  if (!/^\d+$/.test(text)) return null;
  const p = Number(text);
  return p >= min && p <= 65535 && p !== stored ? p : null;
}

// One row per channel ("ch:" + id), then per bus ("bus:" + index).
// `sub` is a text key when it starts with "ctl.", else the device name.
export function controlTargets(channels, buses) {
  const chans = channels.map((c) => ({
    target: `ch:${c.id}`,
    label: (c.name ?? '').trim() || `CH ${c.id}`,
    sub: 'ctl.input',
  }));
  const outs = buses.map((b) => {
    const label = (b.label ?? '').trim();
    return {
      target: `bus:${b.index}`,
      label: `BUS ${b.index + 1}${label ? ` · ${label}` : ''}`,
      sub: b.deviceName || 'ctl.output',
    };
  });
  return [...chans, ...outs];
}

// A channel still named by default: no name, or "CH " and a number.
function defaultNamed(c) {
  const n = (c.name ?? '').trim();
  return n === '' || /^CH \d+$/.test(n);
}

// The names shown in the "still named by default" warning, or "" for none.
export function defaultNames(channels) {
  return channels
    .filter(defaultNamed)
    .map((c) => (c.name ?? '').trim() || `CH ${c.id}`)
    .join(', ');
}

// The URL-encoded name of the first channel, or `fallback`.
export function firstChannelSegment(channels, fallback) {
  const name = channels[0]?.name?.trim();
  return encodeURIComponent(name || fallback);
}

// The example addresses of the HTTP tab for a running server.
export function exampleAddresses(port, channels) {
  const base = `http://127.0.0.1:${port}`;
  const x = firstChannelSegment(channels, '1');
  return [`${base}/api/state`, `${base}/api/ch/${x}/mute`, `${base}/api/ch/${x}/up`, `${base}/api/bus/1/volume?db=-10`];
}
