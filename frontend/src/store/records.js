// The page's own records of the mixer (one per input strip, one per output
// strip, one cue) and their mapping to the engine's configuration records.
// Every update sends the whole mapped record, never a difference.

const ELEVEN_ZEROS = () => Array(11).fill(0);

// A new input strip; `given` holds id, name and the chosen device.
export function newChannel(given = {}) {
  return {
    id: 0,
    name: '',
    deviceId: '',
    deviceName: '',
    isLoopback: false,
    sckPid: 0,
    sckAppName: '',
    gainDB: 0,
    gainOn: false,
    pan: 0,
    panOn: false,
    faderDB: 0,
    eqMode: 0,
    eqGains: ELEVEN_ZEROS(),
    mute: false,
    solo: false,
    pfl: false,
    buses: [0],
    busSends: {},
    talkback: false,
    lowCut: false,
    lowCutHz: 80,
    lowCutSlope: 12,
    meterLufs: false,
    fxChain: [],
    netName: '',
    netAddr: '',
    netPort: 0,
    netRate: 0,
    netChans: 0,
    netBits: 0,
    netDirect: false,
    netBufMs: 200,
    inChan: 0,
    inMono: false,
    ...given,
  };
}

// A new output strip at `index` (0-15); `given` may set the device.
export function newBus(index, given = {}) {
  return {
    index,
    label: '',
    deviceId: '',
    deviceName: '',
    faderDB: 0,
    mute: false,
    eqMode: 0,
    eqGains: ELEVEN_ZEROS(),
    peqOn: false,
    peq: [],
    peqPreamp: 0,
    delayMS: 0,
    xoverMode: '',
    xoverFreq: 100,
    xoverFreq2: 3000,
    xoverSlope: 24,
    limiterOff: false,
    fxChain: [],
    meterLufs: false,
    netOut: false,
    netName: '',
    netMulticast: false,
    webOut: false,
    outChan: 0,
    outMono: false,
    ...given,
  };
}

export function newCue() {
  return { deviceId: '', deviceName: '', faderDB: 0, mute: false, eqMode: 0, eqGains: ELEVEN_ZEROS(), limiterOff: false };
}

const text = (v) => (typeof v === 'string' ? v : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const orDefault = (v, d) => (num(v) === 0 ? d : v);
const list = (v) => (Array.isArray(v) ? v : []);

// engine.ChannelConfig of a page channel (pfl is never part of it).
export function channelToEngine(c) {
  const out = {
    id: c.id,
    name: c.name,
    deviceId: c.deviceId,
    deviceName: text(c.deviceName),
    isLoopback: c.isLoopback,
    sckPid: num(c.sckPid),
    sckAppName: text(c.sckAppName),
    fxChain: list(c.fxChain),
    gainDB: c.gainDB,
    gainEnabled: !!c.gainOn,
    pan: c.pan,
    panEnabled: !!c.panOn,
    faderDB: c.faderDB,
    faderEnabled: true,
    eqMode: c.eqMode,
    eqGains: c.eqGains,
    eqEnabled: num(c.eqMode) !== 0,
    mute: c.mute,
    solo: c.solo,
    busAssignments: c.buses,
  };
  if (c.busSends && Object.keys(c.busSends).length > 0) out.busSends = c.busSends;
  Object.assign(out, {
    talkback: !!c.talkback,
    lowCut: !!c.lowCut,
    lowCutHz: orDefault(c.lowCutHz, 80),
    lowCutSlope: orDefault(c.lowCutSlope, 12),
    meterLufs: !!c.meterLufs,
    netName: text(c.netName),
    netAddr: text(c.netAddr),
    netPort: num(c.netPort),
    netRate: num(c.netRate),
    netChans: num(c.netChans),
    netBits: num(c.netBits),
    netBufMs: orDefault(c.netBufMs, 200),
    netDirect: !!c.netDirect,
    inChan: num(c.inChan),
    inMono: !!c.inMono,
  });
  return out;
}

// The name a bus has in the engine: the trimmed label, else "Bus <n>".
export function busName(b) {
  const label = text(b.label).trim();
  return label || `Bus ${b.index + 1}`;
}

// engine.BusConfig of a page bus (never netAddr/netPort: the engine picks them).
export function busToEngine(b) {
  return {
    index: b.index,
    name: busName(b),
    deviceId: b.deviceId,
    deviceName: text(b.deviceName),
    faderDB: b.faderDB,
    mute: b.mute,
    eqMode: b.eqMode,
    eqGains: b.eqGains,
    eqEnabled: num(b.eqMode) !== 0,
    peqOn: !!b.peqOn,
    peq: list(b.peq),
    peqPreamp: num(b.peqPreamp),
    delayMS: b.delayMS,
    xoverMode: text(b.xoverMode),
    xoverFreq: orDefault(b.xoverFreq, 100),
    xoverFreq2: orDefault(b.xoverFreq2, 3000),
    xoverSlope: orDefault(b.xoverSlope, 24),
    limiterOff: b.limiterOff,
    meterLufs: !!b.meterLufs,
    fxChain: list(b.fxChain),
    netOut: !!b.netOut,
    netName: text(b.netName),
    netMulticast: !!b.netMulticast,
    webOut: !!b.webOut,
    outChan: num(b.outChan),
    outMono: !!b.outMono,
  };
}

// engine.CueConfig of the page cue.
export function cueToEngine(c) {
  return {
    deviceId: c.deviceId,
    deviceName: text(c.deviceName),
    faderDB: c.faderDB,
    mute: !!c.mute,
    eqMode: num(c.eqMode),
    eqGains: list(c.eqGains),
    eqEnabled: num(c.eqMode) !== 0,
    limiterOff: !!c.limiterOff,
  };
}
