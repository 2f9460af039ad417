// Questions and notices the page asks in its own dialog (never the web
// engine's alert or confirm, which would speak the engine's language and
// look). One is shown at a time; the next waits for its answer.

// ask(text) -> promise of true (OK) or false (Cancel, Escape); tell(text)
// -> promise that settles when the notice is closed; current() -> the one
// shown ({text, cancel: whether it can be declined}) or null.
export function createQuestions() {
  const waiting = [];
  const listeners = new Set();
  const changed = () => listeners.forEach((fn) => fn());

  function put(text, cancel) {
    return new Promise((resolve) => {
      waiting.push({ text: String(text), cancel, resolve });
      if (waiting.length === 1) changed();
    });
  }

  // Settles the one shown with `yes` and shows the next.
  function answer(yes) {
    const q = waiting.shift();
    if (!q) return;
    q.resolve(q.cancel ? !!yes : true);
    changed();
  }

  // Declines every question left (the view that asked them is gone).
  function dropAll() {
    if (waiting.length === 0) return;
    for (const q of waiting.splice(0)) q.resolve(q.cancel ? false : true);
    changed();
  }

  return {
    ask: (text) => put(text, true),
    tell: (text) => put(text, false),
    answer,
    dropAll,
    current: () => waiting[0] ?? null,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

export const questions = createQuestions();
