import { describe, expect, it } from 'vitest';
import { createTranslator, STORAGE_KEY } from './translator.js';

const tables = { en: { hi: 'Hello {name}' }, ja: { hi: 'こんにちは {name}' }, de: {} };

function memoryStorage(initial = {}) {
  const data = { ...initial };
  return { data, getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => { data[k] = String(v); } };
}

const broken = {
  getItem() { throw new Error('denied'); },
  setItem() { throw new Error('denied'); },
};

function setup(storage, browserLanguage = 'en-US') {
  const told = [];
  const tr = createTranslator({ tables, storage, browserLanguage, tell: (c) => told.push(c) });
  return { tr, told };
}

describe('translator', () => {
  it('starts in the stored language', () => {
    const { tr } = setup(memoryStorage({ [STORAGE_KEY]: 'ja' }));
    expect(tr.language()).toBe('ja');
    expect(tr.t('hi', { name: 'A' })).toBe('こんにちは A');
  });

  it('stores a choice, redraws listeners, tells the application, and the next start uses it', () => {
    const storage = memoryStorage();
    const { tr, told } = setup(storage);
    const heard = [];
    tr.subscribe((code) => heard.push(code));
    expect(tr.setLanguage('ja')).toBe(true);
    expect(tr.t('hi', { name: 'B' })).toBe('こんにちは B');
    expect(storage.data[STORAGE_KEY]).toBe('ja');
    expect(heard).toEqual(['ja']);
    expect(told).toEqual(['ja']);
    expect(setup(storage, 'de-DE').tr.language()).toBe('ja');
  });

  it('refuses an unknown code and changes nothing', () => {
    const storage = memoryStorage();
    const { tr, told } = setup(storage, 'de-AT');
    const heard = [];
    tr.subscribe((code) => heard.push(code));
    expect(tr.setLanguage('xx')).toBe(false);
    expect(tr.language()).toBe('de');
    expect(storage.data).toEqual({});
    expect(heard).toEqual([]);
    expect(told).toEqual([]);
  });

  it('works without readable or writable storage', () => {
    const { tr, told } = setup(broken, 'pt-BR');
    expect(tr.language()).toBe('pt');
    expect(tr.setLanguage('ja')).toBe(true);
    expect(tr.language()).toBe('ja');
    expect(told).toEqual(['ja']);
  });

  it('stops telling a listener that unsubscribed', () => {
    const { tr } = setup(memoryStorage());
    const heard = [];
    const off = tr.subscribe((code) => heard.push(code));
    tr.setLanguage('de');
    off();
    tr.setLanguage('ja');
    expect(heard).toEqual(['de']);
  });
});
