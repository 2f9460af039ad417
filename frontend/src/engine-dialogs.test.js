import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const src = dirname(fileURLToPath(import.meta.url));

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.jsx?$/.test(e.name) && !/\.test\.jsx?$/.test(e.name) ? [path] : [];
  });
}

// The web engine's alert, confirm and prompt speak the engine's language
// under a title naming the page's address ("JavaScript - sov://…"): the
// page asks through its own dialog (store/questions.js) instead.
it('no part of the page opens the web engine\'s own dialogs', () => {
  const engine = /\bwindow\.(alert|confirm|prompt)\b|(?<![.\w$])(alert|confirm|prompt)\s*\(/;
  const found = sources(src).flatMap((file) =>
    readFileSync(file, 'utf8').split('\n').flatMap((line, i) =>
      engine.test(line.replace(/\/\/.*$/, '')) ? [`${relative(src, file)}:${i + 1}: ${line.trim()}`] : []));
  expect(found).toEqual([]);
});
