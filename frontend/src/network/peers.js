// The sender-peers text: one address or host name per piece, pieces
// separated by line breaks, commas or semicolons.

export function splitPeers(text) {
  return String(text)
    .split(/[\r\n,;]+/)
    .map((p) => p.trim())
    .filter(Boolean);
}

export const joinPeers = (list) => (Array.isArray(list) ? list.join('\n') : '');
