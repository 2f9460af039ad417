// The page's way to the application object: operations called by name with
// positional arguments (each answers a promise), and named events.
//
// Two transports: the desktop web view's script-message bridge, and a
// WebSocket to the test transport (used when the page is opened with a
// ?token= in its address). Without either, every call answers null.

const kClosed = 'connection closed';

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// env: { webkit, location, WebSocket } — the window in the page, fakes in tests.
export function createBridge(env) {
  const listeners = new Map();

  function deliver(name, data) {
    for (const fn of listeners.get(name) ?? []) {
      try {
        fn(data);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => listeners.get(name).delete(fn);
  }

  const handler = env.webkit?.messageHandlers?.sov;
  if (handler) {
    return {
      kind: 'webview',
      on,
      deliver,
      call(method, ...args) {
        // The shell answers with JSON text (see page_view.cpp).
        return handler.postMessage(JSON.stringify({ method, args })).then(
          (v) => (typeof v === 'string' ? JSON.parse(v) : null),
          (e) => Promise.reject(errorText(e)),
        );
      },
      startDrag() {
        env.webkit.messageHandlers.sovdrag?.postMessage('');
      },
      quit() {
        env.webkit.messageHandlers.sovquit?.postMessage('');
      },
    };
  }

  const token = new URLSearchParams(env.location?.search ?? '').get('token');
  if (token && env.WebSocket) {
    const socket = new env.WebSocket(`ws://${env.location.host}/bridge?token=${encodeURIComponent(token)}`);
    const pending = new Map();
    const queued = [];
    let nextId = 1;
    let open = false;
    let closed = false;
    socket.onopen = () => {
      open = true;
      for (const text of queued.splice(0)) socket.send(text);
    };
    // No answer can come any more: every waiting call fails, as do later ones.
    socket.onclose = () => {
      closed = true;
      for (const p of pending.values()) p.reject(kClosed);
      pending.clear();
    };
    socket.onmessage = (ev) => {
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (typeof msg.event === 'string') return deliver(msg.event, msg.data);
      const p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if ('error' in msg) p.reject(msg.error);
      else p.resolve(msg.result === undefined ? null : msg.result);
    };
    return {
      kind: 'websocket',
      on,
      deliver,
      call(method, ...args) {
        if (closed) return Promise.reject(kClosed);
        const id = nextId++;
        const text = JSON.stringify({ id, method, args });
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          if (open) socket.send(text);
          else queued.push(text);
        });
      },
      startDrag() {},
      quit() {
        if (open) socket.send(JSON.stringify({ quit: true }));
      },
    };
  }

  // Without a shell the page closes its own window to quit.
  return { kind: 'none', on, deliver, call: () => Promise.resolve(null), startDrag() {}, quit: () => env.close?.() };
}

const bridge = createBridge(typeof window === 'undefined' ? {} : {
  webkit: window.webkit,
  location: window.location,
  WebSocket: window.WebSocket,
  close: () => window.close(),
});

// The desktop shell delivers events by calling this function.
if (typeof window !== 'undefined') window.__sovEvent = bridge.deliver;

export const call = bridge.call;
export const on = bridge.on;
export const startDrag = bridge.startDrag;
// Ends the program through the shell (the window's own close without one).
export const quit = bridge.quit;
export const bridgeKind = bridge.kind;
