const segmenter = typeof Intl !== 'undefined' && Intl.Segmenter
  ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
  : null;

// The first n characters of a text as the reader sees them: a letter with
// its accents, an emoji with its modifiers or a flag stays whole. Without a
// segmenter, whole code points.
export function cutCharacters(text, n) {
  const parts = segmenter
    ? Array.from(segmenter.segment(text), (s) => s.segment)
    : Array.from(text);
  return parts.length <= n ? text : parts.slice(0, n).join('');
}

// An address's host part: IPv6 addresses go in brackets.
export function urlHost(host) {
  return host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
}

export function baseAddress(host, port) {
  return `http://${urlHost(host)}:${port}`;
}
