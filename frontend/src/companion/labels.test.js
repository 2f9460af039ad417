import { describe, expect, it } from 'vitest';
import { baseAddress, cutCharacters, urlHost } from './labels.js';

describe('labels cut to ten characters', () => {
  it.each([
    ['short text stays', 'Vox', 'Vox'],
    ['exactly ten stays', 'Drums Left', 'Drums Left'],
    ['emoji are not split in halves', '🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤', '🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤'],
    ['a letter keeps its combining accent', 'Bu\u0308hne-Links', 'Bu\u0308hne-Link'],
    ['a family emoji counts as one', '👨‍👩‍👧 Familienmix', '👨‍👩‍👧 Familien'],
    ['a flag counts as one', '🇩🇪 Kommentar', '🇩🇪 Kommenta'],
    ['wide scripts are cut by character', '舞台モニター左右チャンネル', '舞台モニター左右チャ'],
  ])('%s', (_, text, want) => {
    expect(cutCharacters(text, 10)).toBe(want);
  });
});

describe('remote-control base address', () => {
  it.each([
    ['127.0.0.1', 8775, 'http://127.0.0.1:8775'],
    ['192.168.1.20', 9000, 'http://192.168.1.20:9000'],
    ['fe80::1c2a:3bff:fe4d:5e6f', 8775, 'http://[fe80::1c2a:3bff:fe4d:5e6f]:8775'],
    ['[::1]', 8775, 'http://[::1]:8775'],
    ['studio.local', 8775, 'http://studio.local:8775'],
  ])('%s', (host, port, want) => {
    expect(baseAddress(host, port)).toBe(want);
  });

  it('brackets only addresses with colons', () => {
    expect(urlHost('::1')).toBe('[::1]');
    expect(urlHost('10.0.0.2')).toBe('10.0.0.2');
  });
});
