// Test support: elements mounted in happy-dom, each under a Profiler that
// counts the renders of its subtree from the mount on (the mount itself is
// not counted).
import { Profiler, act } from 'react';
import { createRoot } from 'react-dom/client';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// elements: name -> element. Answers the host node, the counts by name and
// the unmount.
export function mountCounted(elements) {
  const names = Object.keys(elements);
  const renders = Object.fromEntries(names.map((n) => [n, 0]));
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      names.map((n) => (
        <Profiler key={n} id={n} onRender={() => renders[n]++}>
          {elements[n]}
        </Profiler>
      )),
    ),
  );
  for (const n of names) renders[n] = 0;
  const unmount = () => {
    act(() => root.unmount());
    host.remove();
  };
  return { host, renders, unmount };
}
