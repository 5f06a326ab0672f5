import { describe, expect, it } from 'vitest';
import { initialTheme, themeFromMessage, toggled, applyTheme } from './theme';
import { effectiveTab, tabAfterKey, tabsFor } from './tabs';
import { formatCountdown, pauseNotice, remainingSeconds, resumeNotice } from './protection';
import { modeBadge } from './Header';
import { retryDelay, shouldRetry } from '../api/queryClient';
import { ApiError } from '../api/client';

describe('theme precedence', () => {
  const cases: [string, string, string | null, boolean, { scheme: string; embed: string | null }][] = [
    ['embed theme wins over everything', '?embedTheme=neon', 'light', false, { scheme: 'dark', embed: 'neon' }],
    ['unknown embed theme is ignored', '?embedTheme=pink', 'light', true, { scheme: 'light', embed: null }],
    ['stored dark', '', 'dark', false, { scheme: 'dark', embed: null }],
    ['stored light over a dark system', '', 'light', true, { scheme: 'light', embed: null }],
    ['junk stored, system dark', '', 'blue', true, { scheme: 'dark', embed: null }],
    ['nothing stored, system light', '', null, false, { scheme: 'light', embed: null }],
  ];
  for (const [name, search, stored, prefersDark, want] of cases) {
    it(name, () => expect(initialTheme(search, stored, prefersDark)).toEqual(want));
  }

  const messages: [string, unknown, string | null][] = [
    ['a theme message', { type: 'wardlet-theme', theme: 'aurora' }, 'aurora'],
    ['an unknown theme', { type: 'wardlet-theme', theme: 'pink' }, null],
    ['another type', { type: 'other', theme: 'neon' }, null],
    ['a string', 'wardlet-theme', null],
    ['null', null, null],
  ];
  for (const [name, data, want] of messages) {
    it(`message: ${name}`, () => expect(themeFromMessage(data)).toBe(want));
  }

  it('toggling drops the embed theme and flips the scheme', () => {
    expect(toggled({ scheme: 'dark', embed: 'neon' })).toEqual({ scheme: 'light', embed: null });
  });

  it('stores the scheme only without an embed theme', () => {
    const root = document.createElement('html');
    const stored = new Map<string, string>();
    const storage = { setItem: (k: string, v: string) => void stored.set(k, v) };
    applyTheme(root, storage, { scheme: 'dark', embed: 'sunset' });
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-embed-theme')).toBe('sunset');
    expect(stored.size).toBe(0);
    applyTheme(root, storage, { scheme: 'light', embed: null });
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.hasAttribute('data-embed-theme')).toBe(false);
    expect(stored.get('app-theme')).toBe('light');
  });
});

describe('tabs by role and mode', () => {
  it('admin in server mode', () =>
    expect(tabsFor(true, false)).toEqual([
      'Overview', 'Query log', 'Threat Intel', 'Clients', 'Categories', 'Blocklists', 'Allow & deny',
      'Upstream DNS', 'Backup & restore',
    ]));
  it('admin standalone has no Clients tab', () => expect(tabsFor(true, true)).not.toContain('Clients'));
  it('client in either mode', () => {
    expect(tabsFor(false, false)).toEqual(['My queries', 'Threat Intel', 'My rules']);
    expect(tabsFor(false, true)).toEqual(['My queries', 'Threat Intel', 'My rules']);
  });
  it('falls back to the first tab', () => {
    expect(effectiveTab('Clients', tabsFor(true, true))).toBe('Overview');
    expect(effectiveTab(null, tabsFor(false, false))).toBe('My queries');
    expect(effectiveTab('Blocklists', tabsFor(true, false))).toBe('Blocklists');
  });
  const keys: [string, number, number | null][] = [
    ['ArrowRight', 2, 3], ['ArrowRight', 8, 0], ['ArrowLeft', 0, 8], ['Home', 5, 0], ['End', 1, 8], ['a', 1, null],
  ];
  for (const [k, from, want] of keys) it(`key ${k} from ${from}`, () => expect(tabAfterKey(k, from, 9)).toBe(want));
  const badges: [boolean, boolean, string][] = [
    [true, true, 'Standalone'], [true, false, 'Server Console'], [false, false, 'Client Mode'], [false, true, 'Client Mode'],
  ];
  for (const [admin, standalone, want] of badges) it(`badge ${want}`, () => expect(modeBadge(admin, standalone)).toBe(want));
});

describe('countdown', () => {
  const cases: [number, string][] = [[0, '00:00'], [5, '00:05'], [59, '00:59'], [300, '05:00'], [3600, '60:00'], [7507, '125:07']];
  for (const [s, want] of cases) it(`${s} s reads ${want}`, () => expect(formatCountdown(s)).toBe(want));
  it('rounds the time left and never goes below 0', () => {
    expect(remainingSeconds(10_400, 0)).toBe(10);
    expect(remainingSeconds(10_600, 0)).toBe(11);
    expect(remainingSeconds(1_000, 5_000)).toBe(0);
  });
  it('notices', () => {
    expect(pauseNotice(3600, true)).toBe('Protection paused (1 hour) for all devices');
    expect(pauseNotice(0, false)).toBe('Protection paused (Until I resume) for this device');
    expect(pauseNotice(42, true)).toBe('Protection paused (custom duration) for all devices');
    expect(resumeNotice(false)).toBe('Protection resumed for this device');
  });
});

describe('retries', () => {
  const cases: [string, unknown, number, boolean][] = [
    ['network error, first failure', new TypeError('Failed to fetch'), 0, true],
    ['500, third failure', new ApiError(500, 'x'), 2, true],
    ['500 after three retries', new ApiError(500, 'x'), 3, false],
    ['401 is never retried', new ApiError(401, 'unauthorized'), 0, false],
    ['403 is never retried', new ApiError(403, 'admin token required'), 0, false],
    ['429 is never retried by the cache', new ApiError(429, 'too many'), 0, false],
    ['503 is retried', new ApiError(503, 'not ready'), 1, true],
  ];
  for (const [name, err, n, want] of cases) it(name, () => expect(shouldRetry(n, err)).toBe(want));
  it('waits 1, 2, 4 s, doubling up to 30 s', () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(retryDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });
});
