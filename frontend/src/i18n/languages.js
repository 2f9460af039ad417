// The page's languages, in the order and with the names the language select
// shows. The tray uses the same codes.
export const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'pt', name: 'Português (BR)' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'zh', name: '中文' },
  { code: 'fi', name: 'Suomi' },
  { code: 'sv', name: 'Svenska' },
  { code: 'pl', name: 'Polski' },
  { code: 'cs', name: 'Čeština' },
  { code: 'da', name: 'Dansk' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'ro', name: 'Română' },
];

const codes = new Set(LANGUAGES.map((l) => l.code));

export function isLanguage(code) {
  return typeof code === 'string' && codes.has(code);
}

// The language at start: the stored choice when it is one of ours, else the
// browser's language by its first two letters ("de-AT" is German, "pt-BR"
// Portuguese), else English.
export function startLanguage(stored, browserLanguage) {
  if (isLanguage(stored)) return stored;
  const prefix = typeof browserLanguage === 'string' ? browserLanguage.slice(0, 2).toLowerCase() : '';
  return isLanguage(prefix) ? prefix : 'en';
}
