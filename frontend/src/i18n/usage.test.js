import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import english from './texts/en.js';
import { placeholders } from './translate.js';

const src = join(dirname(fileURLToPath(import.meta.url)), '..');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'node_modules' ? [] : sources(path);
    return /\.jsx?$/.test(e.name) && !/\.test\.jsx?$/.test(e.name) ? [path] : [];
  });
}

function lookups() {
  return sources(src).flatMap((file) => {
    const text = readFileSync(file, 'utf8');
    return Array.from(text.matchAll(/\bt\(\s*(['"])([A-Za-z][\w.]*)\1\s*(,\s*(?:\{([^{}]*)\}\s*\))?)?/g), (m) => ({
      where: `${relative(src, file)}: ${m[2]}`,
      key: m[2],
      // The names of a plain object literal of values: `{ n: bus + 1, name }`;
      // values given some other way are not checked.
      names: m[4] === undefined ? [] : m[4].split(',').map((part) => part.trim().match(/^[A-Za-z_$][\w$]*/)?.[0]).filter(Boolean).sort(),
      checked: m[3] === undefined || m[4] !== undefined,
    }));
  });
}

describe('keys the page looks up', () => {
  const found = lookups();

  // An unknown key shows the raw key to the user.
  it('all have an English text', () => {
    expect(found.filter((f) => !(f.key in english)).map((f) => f.where)).toEqual([]);
  });

  // A placeholder without a value shows its braces to the user.
  it('get a value for every placeholder of their text', () => {
    const wrong = found
      .filter((f) => f.key in english && f.checked)
      .filter((f) => f.names.join(',') !== placeholders(english[f.key]).join(','))
      .map((f) => `${f.where} gives {${f.names}} for {${placeholders(english[f.key])}}`);
    expect(wrong).toEqual([]);
  });
});
