import { describe, expect, it } from 'vitest';
import { distinctLabels, fillBuckets, isolatedIndexes, timeSteps } from './timeline';
import { timeAxisLabel } from './rules';

const MIN = 60_000;
const HOUR = 60 * MIN;
// 2026-12-27 06:03 UTC: inside the 06:00 ten-minute bucket.
const now = Date.UTC(2026, 11, 27, 6, 3);

describe('traffic chart data', () => {
  it('fills the hour before now with zero buckets around the one the daemon gave', () => {
    const lone = { t: Date.UTC(2026, 11, 27, 5, 50), total: 3, blocked: 1 };
    const got = fillBuckets([lone], 1, now);
    expect(got.map((b) => b.t)).toEqual([0, 1, 2, 3, 4, 5, 6].map((i) => Date.UTC(2026, 11, 27, 5, 0) + i * 10 * MIN));
    expect(got.map((b) => b.total)).toEqual([0, 0, 0, 0, 0, 3, 0]);
    expect(got[5]).toBe(lone);
  });

  it('a quiet stretch is zeros, not a slope between the buckets either side', () => {
    const a = { t: Date.UTC(2026, 11, 26, 8), total: 10, blocked: 2 };
    const b = { t: Date.UTC(2026, 11, 26, 20), total: 12, blocked: 3 };
    const got = fillBuckets([a, b], 168, now);
    expect(got).toHaveLength(169);
    const between = got.filter((x) => x.t > a.t && x.t < b.t);
    expect(between).toHaveLength(11);
    expect(between.every((x) => x.total === 0 && x.blocked === 0)).toBe(true);
  });

  it('thirty days of hour buckets; an empty answer still spans the window', () => {
    expect(fillBuckets([], 720, now)).toHaveLength(721);
    expect(fillBuckets([], 24, now)).toHaveLength(145);
  });

  it('points mark buckets with no traffic on either side', () => {
    expect(isolatedIndexes([0, 0, 3, 0, 0])).toEqual([2]);
    expect(isolatedIndexes([3])).toEqual([0]);
    expect(isolatedIndexes([2, 3, 0, 1])).toEqual([3]);
    expect(isolatedIndexes([0, 0])).toEqual([]);
  });

  it('axis steps are never finer than the labels', () => {
    for (const [hours, finest] of [[1, 10 * MIN], [24, 10 * MIN], [168, HOUR], [720, 24 * HOUR]] as const) {
      expect(Math.min(...timeSteps(hours))).toBe(finest);
      // Ticks a finest step apart read differently.
      const t = Date.UTC(2026, 11, 20, 5, 50);
      expect(timeAxisLabel(t, hours)).not.toBe(timeAxisLabel(t + finest, hours));
    }
  });

  it('a label repeating the one before it is left out', () => {
    expect(distinctLabels(['05:50 AM', '05:50 AM', '06:00 AM'])).toEqual(['05:50 AM', '', '06:00 AM']);
  });
});
