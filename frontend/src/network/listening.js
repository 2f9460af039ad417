// The browser-listening panel's rules: the links a listener opens, the
// counts shown per bus, whether codecs must be installed, the port field.
import { portToSend } from '../dialogs/remote.js';

export const DEFAULT_WEB = { port: 8090, code: '' };
// Ports below 1024 need privileges the program does not have.
export const MIN_WEB_PORT = 1024;

// The player and radio links of a bus (0-based index) from the status's
// first base address; null before an address is known. An access code
// travels URL-encoded in "?k=".
export function listenLinks(status, index, code) {
  const base = Array.isArray(status?.urls) ? status.urls[0] : null;
  if (typeof base !== 'string' || !base) return null;
  const player = `${base}b/${index + 1}/`;
  const query = code ? `?k=${encodeURIComponent(code)}` : '';
  return { player: player + query, radio: `${player}radio.mp3${query}` };
}

// Live and radio listeners of a bus in the status, 0 when it is absent.
export function listenerCounts(status, index) {
  const b = Array.isArray(status?.buses) ? status.buses.find((x) => x?.bus === index) : null;
  return { l: Number(b?.live) || 0, r: Number(b?.radio) || 0 };
}

// Both encoders are present only when the status says so.
export const codecsReady = (status) => status?.codecs?.opus === true && status?.codecs?.mp3 === true;

// The settings to send when a field is left, or null when nothing changed:
// a whole port number of 1024…65535 other than the current one, or the
// trimmed code when it differs.
export function webChange(settings, field, text) {
  if (field === 'port') {
    const port = portToSend(String(text).trim(), settings.port, MIN_WEB_PORT);
    return port === null ? null : { ...settings, port };
  }
  const code = String(text).trim();
  return code === settings.code ? null : { ...settings, code };
}

// A code shorter than 8 characters (four digits, say) is worth a warning:
// even with wrong codes slowed down, it is guessed within days.
export const weakCode = (code) => code !== '' && [...code].length < 8;
