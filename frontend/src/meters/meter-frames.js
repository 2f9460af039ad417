// The meters draw from LevelStore in the next display frame rather than when
// an answer arrives: all of them in one go, at the display's rate at most,
// and not at all while the page is hidden (a hidden page gets no frames;
// the first frame after it shows again draws the latest levels).
import { levelStore } from '../store/page.js';

export function createMeterFrames(store, requestFrame = (fn) => requestAnimationFrame(fn)) {
  const draws = new Set();
  let due = false;
  let unsubscribe = null;
  const frame = () => {
    due = false;
    const snap = store.get();
    for (const draw of draws) {
      try {
        draw(snap);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const changed = () => {
    if (due) return;
    due = true;
    requestFrame(frame);
  };
  // Draws now and on every frame after a change, until the answered
  // function is called.
  return function drawOnFrames(draw) {
    draws.add(draw);
    if (!unsubscribe) unsubscribe = store.subscribe(changed);
    draw(store.get());
    return () => {
      draws.delete(draw);
      if (draws.size === 0 && unsubscribe) {
        unsubscribe();
        unsubscribe = null;
      }
    };
  };
}

export const drawOnFrames = createMeterFrames(levelStore);
