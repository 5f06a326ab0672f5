import { describe, expect, it } from 'vitest';
import {
  activeBadge,
  addClientBody,
  changedNotice,
  feedsText,
  filterCategories,
  groupCategories,
  noMatchText,
  removeClientBody,
  scopeToggleBody,
  statusText,
} from './categoryLogic';

describe('groupCategories', () => {
  const g = (...groups: string[]) => groupCategories(groups.map((group, i) => ({ group, i })));
  it.each([
    ['named groups first, in their order', ['Other stuff', 'Productivity & Focus', 'Safety & Security'],
      ['Safety & Security', 'Productivity & Focus', 'Other stuff']],
    ['others in first-seen order', ['B', 'A', 'B', 'Content & Parental Controls'], ['Content & Parental Controls', 'B', 'A']],
    ['empty group is Other, after the named', ['', 'Safety & Security'], ['Safety & Security', 'Other']],
    ['empty and literal Other share one group', ['Other', '', 'Z'], ['Other', 'Z']],
  ])('%s', (_n, groups, titles) => expect(g(...groups).map((x) => x.title)).toEqual(titles));
  it('keeps items in order within a group', () => {
    expect(g('B', 'A', 'B')[0]?.items.map((x) => x.i)).toEqual([0, 2]);
  });
});

describe('filterCategories', () => {
  const cats = [
    { name: 'Gambling', description: 'Casinos', group: 'Content' },
    { name: 'Malware', description: 'Bad hosts', group: 'Safety & Security' },
  ];
  it.each([
    ['name', ' GAMB ', ['Gambling']],
    ['description', 'hosts', ['Malware']],
    ['group', 'safety', ['Malware']],
    ['blank keeps all', '  ', ['Gambling', 'Malware']],
    ['no match', 'zzz', []],
  ])('%s', (_n, f, names) => expect(filterCategories(cats, f).map((c) => c.name)).toEqual(names));
  it('says what did not match', () => expect(noMatchText('zzz')).toBe('No categories match "zzz".'));
});

describe('card wording', () => {
  it.each([
    ['syncing', { enabled: true, count: 0, error: '', updated: 0 }, 'Syncing feed…'],
    ['counted', { enabled: true, count: 12, error: '', updated: 5 }, '12 domains'],
    ['enabled with error', { enabled: true, count: 0, error: 'x', updated: 0 }, '0 domains'],
    ['updated but empty', { enabled: true, count: 0, error: '', updated: 9 }, '0 domains'],
    ['off', { enabled: false, count: 12, error: '', updated: 5 }, 'Off'],
  ])('%s', (_n, c, want) => expect(statusText(c)).toBe(want));
  it.each([
    [['a'], '1 feed'],
    [['a', 'b'], '2 feeds'],
    [[], '0 feeds'],
  ])('%j', (s, want) => expect(feedsText(s)).toBe(want));
  it.each([
    ['none active', [{ enabled: false, count: 5 }], '0 active', false],
    ['active without domains', [{ enabled: true, count: 0 }], '1 active', true],
    ['sums only enabled', [{ enabled: true, count: 5 }, { enabled: true, count: 7 }, { enabled: false, count: 100 }], '2 active · 12 domains', true],
  ])('%s', (_n, cats, text, active) => expect(activeBadge(cats)).toEqual({ text, active }));
});

describe('scope bodies and notices', () => {
  it.each([
    ['remove last client', removeClientBody({ clients: ['a'] }, 'a'), { enabled: true, global: false, clients: [] }],
    ['add a client', addClientBody({ clients: ['a'] }, 'b'), { enabled: true, global: false, clients: ['a', 'b'] }],
    ['limit a global one', scopeToggleBody({ global: true, clients: [] }), { enabled: true, global: false, clients: [] }],
    ['apply to all', scopeToggleBody({ global: false, clients: ['a'] }), { enabled: true, global: true, clients: [] }],
  ])('%s', (_n, got, want) => expect(got).toEqual(want));
  it.each([
    [{ enabled: true }, 'Enabled "Ads" — syncing blocklist…'],
    [{ enabled: false }, 'Disabled "Ads"'],
    [{ enabled: true, global: true, clients: [] }, 'Updated scope for "Ads"'],
  ])('%j', (body, text) => expect(changedNotice('Ads', body)).toBe(text));
});
