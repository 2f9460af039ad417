// Key combinations of the global shortcuts: what a key press while
// recording means, and how a stored combination ("Ctrl+Alt+KeyM") is shown.

const MODIFIER_ONLY = new Set([
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'CapsLock', 'Fn',
]);

// The modifiers in stored order, with their shown names ("Meta" is the
// key desktops here call Super).
const MODIFIERS = [
  ['Ctrl', 'Ctrl'],
  ['Alt', 'Alt'],
  ['Shift', 'Shift'],
  ['Meta', 'Super'],
];

const NUMPAD = { Add: '+', Subtract: '−', Multiply: '×', Divide: '÷', Decimal: '.', Enter: '⏎', Equal: '=' };
const NAMED = {
  ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→',
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Semicolon: ';', Quote: "'",
  Backslash: '\\', Comma: ',', Period: '.', Slash: '/', Backquote: '`',
  Space: 'Space', PageUp: 'PgUp', PageDown: 'PgDn',
};

function keyName(code) {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code.startsWith('Numpad') && code.length > 6) {
    const rest = code.slice(6);
    return `Num ${NUMPAD[rest] ?? rest}`;
  }
  return NAMED[code] ?? code;
}

// "Ctrl+Shift+KeyA" -> "Ctrl+Shift+A"; modifiers in fixed order whatever
// order they were stored in; "" for no combination. `names` gives the
// language's own names of modifiers ({Ctrl: 'Strg'}), as its texts write them.
export function showCombo(keys, names = {}) {
  if (!keys) return '';
  const parts = keys.split('+');
  const code = parts.pop();
  const present = new Set(parts);
  const shown = MODIFIERS.filter(([m]) => present.has(m)).map(([m, name]) => names[m] ?? name);
  return [...shown, keyName(code)].join('+');
}

// The modifier names of the current language's texts.
export const modifierNames = (t) => ({ Ctrl: t('key.ctrl'), Shift: t('key.shift') });

// What a key press does while a field records:
// {kind: 'ignore'} modifier only; {kind: 'cancel'}; {kind: 'clear'};
// {kind: 'needMod'} no Ctrl or Alt; {kind: 'set', keys}.
export function recordKey(e) {
  if (MODIFIER_ONLY.has(e.code)) return { kind: 'ignore' };
  const anyMod = e.ctrlKey || e.altKey || e.shiftKey || e.metaKey;
  if (!anyMod && e.code === 'Escape') return { kind: 'cancel' };
  if (!anyMod && (e.code === 'Backspace' || e.code === 'Delete')) return { kind: 'clear' };
  if (!e.ctrlKey && !e.altKey) return { kind: 'needMod' };
  const mods = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Meta'].filter(Boolean);
  return { kind: 'set', keys: [...mods, e.code].join('+') };
}

// The text key of a binding's registration error, or null when none is
// shown ("suspended" is the dialog's own doing while recording).
export function statusErrorKey(status) {
  if (!status || status.ok || !status.error || status.error === 'suspended') return null;
  const known = {
    taken: 'ctl.err.taken',
    duplicate: 'ctl.err.duplicate',
    invalid: 'ctl.err.invalid',
    unsupported: 'ctl.err.unsupported',
    wayland: 'ctl.err.wayland',
  };
  return known[status.error] ?? 'ctl.err.taken';
}

// The bindings with the one for (target, action) replaced by `keys`
// (removed when empty).
export function rebind(bindings, target, action, keys) {
  const rest = bindings.filter((b) => !(b.target === target && b.action === action));
  return keys ? [...rest, { target, action, keys }] : rest;
}
