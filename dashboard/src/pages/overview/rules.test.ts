import { describe, expect, it } from 'vitest';
import {
  FLUSH_PLACE, barPercent, filterDomains, purgePlace, rankClients, removedNotice, timeAxisLabel, valueAxisLabel,
} from './rules';

describe('overview rules', () => {
  const bars: [string, number, number, number][] = [
    ['the first row is full', 50, 50, 100],
    ['half', 25, 50, 50],
    ['rounded', 1, 3, 33],
    ['never below 4 %', 1, 1000, 4],
  ];
  for (const [name, count, first, want] of bars) it(`bar: ${name}`, () => expect(barPercent(count, first)).toBe(want));

  const values: [number, string][] = [[0, '0'], [999, '999'], [1000, '1k'], [1499, '1k'], [1500, '2k'], [25000, '25k']];
  for (const [v, want] of values) it(`value axis ${v}`, () => expect(valueAxisLabel(v)).toBe(want));

  it('time axis by period', () => {
    const t = new Date(2026, 0, 15, 14, 30).getTime(); // local time
    expect(timeAxisLabel(t, 24)).toMatch(/14.30|2.30/);
    expect(timeAxisLabel(t, 168)).toMatch(/^\S+ /);
    expect(timeAxisLabel(t, 720)).toMatch(/15/);
    expect(timeAxisLabel(t, 720)).not.toMatch(/30/);
  });

  it('ranks clients by the chosen value, drops zeros, keeps ten', () => {
    const stats = Array.from({ length: 14 }, (_, i) => ({ name: `c${i}`, total: i, blocked: 14 - i, allowed: i % 2 }));
    expect(rankClients(stats, 'total').map((c) => c.name)).toEqual(
      ['c13', 'c12', 'c11', 'c10', 'c9', 'c8', 'c7', 'c6', 'c5', 'c4'],
    );
    expect(rankClients(stats, 'blocked')[0]!.name).toBe('c0');
    expect(rankClients(stats, 'allowed').every((c) => c.allowed > 0)).toBe(true);
  });

  it('filters domains by trimmed lower-case text', () => {
    const rows = [{ domain: 'Ads.Example.com' }, { domain: 'cdn.test' }];
    expect(filterDomains(rows, '  EXAMPLE ')).toEqual([{ domain: 'Ads.Example.com' }]);
    expect(filterDomains(rows, '')).toHaveLength(2);
  });

  const notices: [number, string, string][] = [
    [1, FLUSH_PLACE, 'Removed 1 cached answer from the entire cache.'],
    [0, purgePlace('example.com', true), 'Removed 0 cached answers for example.com and its subdomains.'],
    [7, purgePlace('a.test', false), 'Removed 7 cached answers for a.test.'],
  ];
  for (const [n, place, want] of notices) it(want, () => expect(removedNotice(n, place)).toBe(want));
});
