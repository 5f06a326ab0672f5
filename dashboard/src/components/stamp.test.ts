import { describe, expect, it } from 'vitest';
import { stampText } from './stamp';

describe('row times', () => {
  const now = new Date(2026, 11, 27, 6, 0, 0);
  const rows: [string, Date, RegExp][] = [
    ['today: the time of day only', new Date(2026, 11, 27, 5, 48, 33), /^5:48:33\sAM$/],
    ['the previous evening: the day too', new Date(2026, 11, 26, 22, 5, 1), /^Dec 26, 10:05:01\sPM$/],
    ['four days ago', new Date(2026, 11, 23, 5, 48, 33), /^Dec 23, 5:48:33\sAM$/],
    ['the same day of another month', new Date(2026, 10, 27, 5, 0, 0), /^Nov 27, 5:00:00\sAM$/],
    ['last year: the year too', new Date(2025, 11, 27, 5, 0, 0), /^Dec 27, 2025, 5:00:00\sAM$/],
  ];
  for (const [name, at, want] of rows) it(name, () => expect(stampText(at, now)).toMatch(want));
  it('takes RFC 3339 text and Unix milliseconds; leaves what is no time as it is', () => {
    const at = new Date(2026, 11, 20, 9, 0, 0);
    expect(stampText(at.toISOString(), now)).toBe(stampText(at, now));
    expect(stampText(at.getTime(), now)).toBe(stampText(at, now));
    expect(stampText('not a time', now)).toBe('not a time');
  });
});
