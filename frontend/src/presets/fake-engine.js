// A stand-in for the application object in the page's unit tests: keeps the
// engine's channels, buses and plug-in slots as the real one would, and
// answers each call after a random short delay so that calls overlap as they
// do across the real transport.
export function createFakeEngine({ seed = 1, refuse = () => false, devices = {} } = {}) {
  let rnd = seed;
  const random = () => {
    rnd = (rnd * 1103515245 + 12345) % 2147483648;
    return rnd / 2147483648;
  };
  const engine = { channels: new Map(), buses: new Map(), cue: null, nextId: 1, log: [], liveDefaults: [] };
  const ops = {
    ListInputDevices: () => devices.inputs ?? [],
    ListOutputDevices: () => devices.outputs ?? [],
    ListSCKApps: () => devices.apps ?? [],
    ClearMixer: () => {
      engine.channels.clear();
      engine.buses.clear();
      engine.cue = null;
    },
    AddChannel: (cfg) => {
      if (refuse(cfg)) throw new Error('capture init: No such entity');
      const id = engine.nextId++;
      engine.channels.set(id, { ...cfg, id, slots: [] });
      return id;
    },
    UpdateChannel: (cfg) => {
      const c = engine.channels.get(cfg.id);
      if (!c) throw new Error(`channel ${cfg.id} not found`);
      engine.channels.set(cfg.id, { ...cfg, slots: c.slots });
    },
    RemoveChannel: (id) => engine.channels.delete(id),
    SetBus: (cfg) => engine.buses.set(cfg.index, { ...cfg, slots: engine.buses.get(cfg.index)?.slots ?? [] }),
    RemoveBus: (i) => engine.buses.delete(i),
    SetCue: (cfg) => {
      engine.cue = cfg;
    },
    SetEffectSlot: (kind, index, slot, path, id) => {
      const strip = kind === 'ch' ? engine.channels.get(index) : engine.buses.get(index);
      if (!strip) return 'not found';
      strip.slots[slot] = { path, id, state: '', params: {} };
      // A plug-in at its defaults on a strip that is heard.
      const heard = !strip.mute && (kind === 'bus' || (strip.busAssignments ?? []).length > 0);
      if (heard) engine.liveDefaults.push(`${kind}:${index}:${slot}`);
      return '';
    },
    SetEffectState: (kind, index, slot, state) => {
      const strip = kind === 'ch' ? engine.channels.get(index) : engine.buses.get(index);
      if (!strip?.slots[slot]) return false;
      strip.slots[slot].state = state;
      return true;
    },
    SetEffectParam: (kind, index, slot, id, v) => {
      const strip = kind === 'ch' ? engine.channels.get(index) : engine.buses.get(index);
      if (strip?.slots[slot]) strip.slots[slot].params[id] = v;
    },
    EffectState: (kind, index, slot) => {
      const strip = kind === 'ch' ? engine.channels.get(index) : engine.buses.get(index);
      return strip?.slots[slot]?.state ?? '';
    },
  };
  const handlers = { ...ops, ...(devices.ops ?? {}) };
  engine.call = (op, ...args) => {
    engine.log.push([op, ...args]);
    const fn = handlers[op];
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        if (!fn) return resolve(null);
        try {
          const v = fn(...args);
          resolve(v === undefined ? null : v);
        } catch (e) {
          reject(e.message);
        }
      }, Math.floor(random() * 3));
    });
  };
  return engine;
}
