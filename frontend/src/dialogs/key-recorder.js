// While a shortcut is being recorded every key press goes to the recorder
// and nowhere else: the page's own keys (Ctrl+S saves, Escape closes) must
// not act on the combination being recorded. The listener is the first one
// on the window in the capture phase, so it runs before every other.
let recorder = null;

// Hands every key press to `fn` until the answered function is called.
export function recordKeys(fn) {
  recorder = fn;
  return () => {
    if (recorder === fn) recorder = null;
  };
}

// Installs the listener; called once before the page is drawn.
export function installKeyRecorder(win) {
  win.addEventListener(
    'keydown',
    (e) => {
      if (!recorder) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      recorder(e);
    },
    true,
  );
}
