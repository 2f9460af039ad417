import { describe, expect, it } from 'vitest';
import { TEXTS } from '../i18n/texts/index.js';
import { lookup } from '../i18n/translate.js';
import { modifierNames, rebind, recordKey, showCombo, statusErrorKey } from './shortcuts.js';

const key = (code, mods = '') => ({
  code,
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
  metaKey: mods.includes('m'),
});

describe('recording a key press', () => {
  it.each([
    ['Shift alone', key('ShiftLeft', 's'), { kind: 'ignore' }],
    ['Caps Lock', key('CapsLock'), { kind: 'ignore' }],
    ['Super with Ctrl held', key('MetaRight', 'cm'), { kind: 'ignore' }],
    ['Escape', key('Escape'), { kind: 'cancel' }],
    ['Backspace', key('Backspace'), { kind: 'clear' }],
    ['Delete', key('Delete'), { kind: 'clear' }],
    ['Shift+A needs Ctrl or Alt', key('KeyA', 's'), { kind: 'needMod' }],
    ['Super+A needs Ctrl or Alt', key('KeyA', 'm'), { kind: 'needMod' }],
    ['Shift+Escape is not a cancel', key('Escape', 's'), { kind: 'needMod' }],
    ['Ctrl+Shift+A', key('KeyA', 'cs'), { kind: 'set', keys: 'Ctrl+Shift+KeyA' }],
    ['Ctrl+Numpad +', key('NumpadAdd', 'c'), { kind: 'set', keys: 'Ctrl+NumpadAdd' }],
    ['all four modifiers in fixed order', key('F5', 'msac'), { kind: 'set', keys: 'Ctrl+Alt+Shift+Meta+F5' }],
    ['Ctrl+Backspace is a combination', key('Backspace', 'c'), { kind: 'set', keys: 'Ctrl+Backspace' }],
  ])('%s', (_, e, want) => expect(recordKey(e)).toEqual(want));
});

describe('showing a combination', () => {
  it.each([
    ['Ctrl+Shift+KeyA', 'Ctrl+Shift+A'],
    ['Ctrl+NumpadAdd', 'Ctrl+Num +'],
    ['Alt+NumpadSubtract', 'Alt+Num −'],
    ['Alt+NumpadEnter', 'Alt+Num ⏎'],
    ['Ctrl+Numpad7', 'Ctrl+Num 7'],
    ['Shift+Meta+Alt+Ctrl+Digit3', 'Ctrl+Alt+Shift+Super+3'],
    ['Ctrl+ArrowUp', 'Ctrl+↑'],
    ['Ctrl+Backslash', 'Ctrl+\\'],
    ['Alt+PageDown', 'Alt+PgDn'],
    ['Ctrl+F12', 'Ctrl+F12'],
    ['', ''],
  ])('%s -> %s', (stored, shown) => expect(showCombo(stored)).toBe(shown));

  it.each([
    ['de', 'Ctrl+Shift+Alt+KeyM', 'Strg+Alt+Umschalt+M'],
    ['fr', 'Shift+Ctrl+Digit1', 'Ctrl+Maj+1'],
    ['en', 'Ctrl+Shift+KeyA', 'Ctrl+Shift+A'],
  ])('in %s %s reads %s', (code, stored, shown) => {
    const t = (key) => lookup(TEXTS, code, key);
    expect(showCombo(stored, modifierNames(t))).toBe(shown);
  });

  // A hint that names a key the fields show otherwise ("Strg" beside
  // "Ctrl+Alt+M") sends the user looking for a key that is not there.
  it.each(Object.keys(TEXTS))('%s names the modifiers as its shortcut fields show them', (code) => {
    const t = (key) => lookup(TEXTS, code, key);
    const { Ctrl, Shift } = modifierNames(t);
    const wrong = [
      ['ctl.keys.hint', Ctrl], ['ctl.need.win', Ctrl], ['save.title', `${Ctrl}+S`], ['save.title', Shift],
    ].filter(([key, name]) => !t(key).includes(name)).map(([key, name]) => `${key} lacks ${name}`);
    expect(wrong).toEqual([]);
  });
});

describe('registration errors', () => {
  it.each([
    [{ keys: 'x', ok: true }, null],
    [{ keys: 'x', ok: false, error: 'suspended' }, null],
    [{ keys: 'x', ok: false, error: 'taken' }, 'ctl.err.taken'],
    [{ keys: 'x', ok: false, error: 'duplicate' }, 'ctl.err.duplicate'],
    [{ keys: 'x', ok: false, error: 'invalid' }, 'ctl.err.invalid'],
    [{ keys: 'x', ok: false, error: 'unsupported' }, 'ctl.err.unsupported'],
    [{ keys: 'x', ok: false, error: 'wayland' }, 'ctl.err.wayland'],
    [{ keys: 'x', ok: false, error: 'error 11' }, 'ctl.err.taken'],
    [undefined, null],
  ])('%j -> %s', (status, want) => expect(statusErrorKey(status)).toBe(want));
});

describe('changing a binding', () => {
  const start = [
    { target: 'ch:1', action: 'mute', keys: 'Ctrl+KeyM' },
    { target: 'bus:0', action: 'up', keys: 'Ctrl+ArrowUp' },
  ];
  it.each([
    ['replaces the same target and action, appended last', 'ch:1', 'mute', 'Alt+KeyM',
      [start[1], { target: 'ch:1', action: 'mute', keys: 'Alt+KeyM' }]],
    ['empty keys remove it', 'ch:1', 'mute', '', [start[1]]],
    ['another action of the same target is added', 'ch:1', 'up', 'Alt+ArrowUp',
      [...start, { target: 'ch:1', action: 'up', keys: 'Alt+ArrowUp' }]],
  ])('%s', (_, target, action, keys, want) => expect(rebind(start, target, action, keys)).toEqual(want));
});
