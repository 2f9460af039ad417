// Strip updates are sent without waiting, but at most one per strip is on
// its way: calls run on separate tasks in the application, so two quick
// updates of one strip could land in either order and leave the engine on
// an older record after a fader drag. While one is in flight, only the
// latest record waits; it goes out when the answer (or failure) comes.

export function createStripSender(call) {
  const strips = new Map(); // key -> { next: [method, args] | null }

  function run(key, slot, method, args) {
    let p;
    try {
      p = Promise.resolve(call(method, ...args));
    } catch {
      p = Promise.resolve(null);
    }
    p.catch(() => {}).then(() => {
      if (strips.get(key) !== slot) return; // forgotten meanwhile
      const next = slot.next;
      if (!next) {
        strips.delete(key);
        return;
      }
      slot.next = null;
      run(key, slot, next[0], next[1]);
    });
  }

  return {
    // key names the strip ("ch:3", "bus:0", "cue").
    send(key, method, ...args) {
      const busy = strips.get(key);
      if (busy) {
        busy.next = [method, args];
        return;
      }
      const slot = { next: null };
      strips.set(key, slot);
      run(key, slot, method, args);
    },
    // A removed strip: a waiting record is dropped.
    forget(key) {
      strips.delete(key);
    },
    inFlight(key) {
      return strips.has(key);
    },
  };
}
