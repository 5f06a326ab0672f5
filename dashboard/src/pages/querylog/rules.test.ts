import { describe, expect, it } from 'vitest';
import type { Query } from '../../api/types';
import {
  latencyText, liveActive, namesByAddress, purgeNotice, pushLive, reconnectDelay, ruleNotice, takeEvents, upstreamLabel,
} from './rules';

describe('upstream label', () => {
  const cases: [string, string, string][] = [
    ['DoH address', 'https://dns.example/dns-query', 'dns.example (DoH)'],
    ['DoH with a port', 'https://10.0.0.1:8443/dns-query', '10.0.0.1:8443 (DoH)'],
    ['plain http', 'http://resolver.test/q', 'resolver.test (DoH)'],
    ['address and port', '1.1.1.1:53', '1.1.1.1:53'],
    ['IPv6 and port', '[2606:4700::1111]:53', '[2606:4700::1111]:53'],
    ['not a valid address', 'https://', 'https://'],
  ];
  for (const [name, u, want] of cases) it(name, () => expect(upstreamLabel(u)).toBe(want));
});

describe('live rows', () => {
  const q = (domain: string): Query => ({
    time: '2026-01-01T00:00:00Z', domain, qtype: 'A', client: '127.0.0.1', blocked: false, cached: false, ms: 1,
  });
  const rows = (n: number, from = 0): Query[] => Array.from({ length: n }, (_, i) => q(`d${from + i}`));

  it('is active only on page 1 with no search or filter', () => {
    expect(liveActive(true, 1, '', '')).toBe(true);
    expect(liveActive(false, 1, '', '')).toBe(false);
    expect(liveActive(true, 2, '', '')).toBe(false);
    expect(liveActive(true, 1, 'x', '')).toBe(false);
    expect(liveActive(true, 1, '', '0')).toBe(false);
  });

  it('puts the newest first and keeps 100, dropping the oldest', () => {
    const start = pushLive([], rows(98));
    expect(start[0]!.domain).toBe('d97');
    const next = pushLive(start, rows(5, 98));
    expect(next).toHaveLength(100);
    expect(next.slice(0, 5).map((r) => r.domain)).toEqual(['d102', 'd101', 'd100', 'd99', 'd98']);
    expect(next[99]!.domain).toBe('d3');
  });

  it('a burst of more than 100 keeps the newest 100', () => {
    const next = pushLive(rows(10), rows(150, 10));
    expect(next).toHaveLength(100);
    expect(next[0]!.domain).toBe('d159');
    expect(next[99]!.domain).toBe('d60');
  });
});

describe('event stream text', () => {
  it('splits complete events and keeps the rest', () => {
    const { data, rest } = takeEvents(': connected\n\ndata: {"a":1}\n\ndata: {"b"');
    expect(data).toEqual(['{"a":1}']);
    expect(rest).toBe('data: {"b"');
  });
  it('joins multi-line data and accepts CRLF', () => {
    expect(takeEvents('data: x\r\ndata: y\r\n\r\n').data).toEqual(['x\ny']);
  });
  it('backs off briefly, doubling up to 10 s', () => {
    expect([0, 1, 2, 3, 4, 5, 9].map(reconnectDelay)).toEqual([500, 1000, 2000, 4000, 8000, 10000, 10000]);
  });
});

describe('texts', () => {
  it('rule and purge notices', () => {
    expect(ruleNotice('deny', 'ads.test')).toBe('Rule added: Blocked ads.test');
    expect(ruleNotice('allow', 'ok.test')).toBe('Rule added: Allowed ok.test');
    expect(purgeNotice(1, 'a.test')).toBe('Purged 1 cached record for a.test');
    expect(purgeNotice(0, 'a.test')).toBe('Purged 0 cached records for a.test');
  });
  it('latency to one decimal', () => expect(latencyText(12.345)).toBe('12.3 ms'));
  it('names clients by address', () => {
    const m = namesByAddress([{ name: 'laptop', ips: ['10.0.0.2', 'fe80::1'] }, { name: 'tv', ips: null }]);
    expect(m.get('fe80::1')).toBe('laptop');
    expect(m.size).toBe(2);
  });
});
