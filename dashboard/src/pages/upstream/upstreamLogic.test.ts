import { describe, expect, it } from 'vitest';
import { editOutcome, emptyText, moved, offeredPresets, protocolLabel, removeBlocked, resetTitle, showReset } from './upstreamLogic';

describe('protocolLabel', () => {
  it.each([
    ['https://dns.google/dns-query', 'DoH (Encrypted)'],
    ['http://10.0.0.1/dns-query', 'DoH (Encrypted)'],
    ['1.1.1.1:53', 'UDP / TCP'],
    ['HTTPS://upper.example', 'UDP / TCP'],
    ['[2606:4700::1111]:53', 'UDP / TCP'],
  ])('%s', (entry, want) => expect(protocolLabel(entry)).toBe(want));
});

describe('offeredPresets', () => {
  it.each([
    ['all on an empty list', [], 7],
    ['exact value removes a preset', ['1.1.1.1:53'], 6],
    ['equivalent spelling keeps it', ['1.1.1.1'], 7],
  ])('%s', (_n, list, n) => expect(offeredPresets(list)).toHaveLength(n));
  it('keeps the order', () => {
    expect(offeredPresets(['https://dns.quad9.net/dns-query']).map((p) => p.label)).toEqual([
      'Cloudflare DoH', 'Google DoH', 'AdGuard DoH', 'Cloudflare 1.1.1.1', 'Quad9 9.9.9.9', 'Google 8.8.8.8',
    ]);
  });
});

describe('showReset', () => {
  it.each([
    ['equal to defaults', ['a', 'b'], ['a', 'b'], false],
    ['swapped', ['b', 'a'], ['a', 'b'], true],
    ['no defaults', ['a'], [], false],
    ['fewer entries', ['a'], ['a', 'b'], true],
  ])('%s', (_n, list, defaults, want) => expect(showReset(list, defaults)).toBe(want));
  it('titles the defaults', () => expect(resetTitle(['1.1.1.1', '9.9.9.9'])).toBe('Reset to startup defaults (1.1.1.1, 9.9.9.9)'));
});

describe('moved', () => {
  it.each([
    ['down one', ['a', 'b', 'c'], 0, 1, ['b', 'a', 'c']],
    ['first to last', ['a', 'b', 'c'], 0, 2, ['b', 'c', 'a']],
    ['last to first', ['a', 'b', 'c'], 2, 0, ['c', 'a', 'b']],
    ['onto itself', ['a', 'b'], 1, 1, null],
    ['above the top', ['a', 'b'], 0, -1, null],
    ['below the end', ['a', 'b'], 1, 2, null],
  ])('%s', (_n, list, from, to, want) => expect(moved(list, from, to)).toEqual(want));
});

describe('editOutcome', () => {
  it.each([
    ['blank', ['a', 'b'], 1, '  ', { kind: 'blank' }],
    ['same entry', ['a', 'b'], 1, ' b ', { kind: 'unchanged' }],
    ['replaced', ['a', 'b'], 0, ' c ', { kind: 'send', list: ['c', 'b'], entry: 'c' }],
  ] as const)('%s', (_n, list, i, text, want) => expect(editOutcome(list, i, text)).toEqual(want));
});

describe('empty and remove', () => {
  it.each([
    [['10.0.0.1'], 'No custom upstream servers configured. Queries will use the System DNS servers below.'],
    [[], 'No custom upstream servers configured. Add at least one upstream DNS server above.'],
  ])('empty text with system %j', (system, want) => expect(emptyText(system)).toBe(want));
  it.each([
    ['only entry, no system', ['a'], [], true],
    ['only entry, system known', ['a'], ['s'], false],
    ['two entries', ['a', 'b'], [], false],
  ])('%s', (_n, list, system, want) => expect(removeBlocked(list, system)).toBe(want));
});
