// Ids for actions, feedbacks and the connection: up to 20 lower-case letters
// and digits, two random base-36 runs of up to 10 joined, unique within one
// export.
export function idSource(random = Math.random) {
  const used = new Set();
  const run = () => random().toString(36).slice(2, 12);
  return () => {
    for (;;) {
      const id = run() + run();
      if (id !== '' && !used.has(id)) {
        used.add(id);
        return id;
      }
    }
  };
}
