import { describe, expect, it } from 'vitest';
import {
  adminAddBody,
  canAdd,
  clientPatch,
  createdText,
  filterRules,
  matchesInOrder,
  menuClients,
  menuHeight,
  menuPlacement,
  patternType,
  scopeLabel,
  type RuleRow,
} from './ruleLogic';

const clients = [
  { id: 'c1', name: 'laptop' },
  { id: 'c2', name: 'phone' },
  { id: 'c3', name: 'tv' },
];

describe('patternType', () => {
  it.each([
    ['example.com', 'Domain'],
    ['*.example.com', 'Wildcard'],
    ['ads*.example.com', 'Wildcard'],
    ['/ads[0-9]*\\./', 'Regex'],
    ['//', 'Domain'],
    ['/a/', 'Regex'],
    ['/*', 'Wildcard'],
  ])('%s is %s', (pattern, want) => expect(patternType(pattern)).toBe(want));
});

describe('matchesInOrder', () => {
  it.each([
    ['letters in order', 'example.com', 'exmp', true],
    ['later letter after a skip', 'example.com', 'xe', true],
    ['no x after the m', 'example.com', 'mx', false],
    ['ignores case', 'Example.COM', 'EC', true],
    ['empty search keeps all', 'a.b', '', true],
    ['longer than pattern', 'ab', 'abc', false],
  ])('%s', (_name, pattern, search, want) => expect(matchesInOrder(pattern, search)).toBe(want));
});

describe('filterRules', () => {
  const rules: RuleRow[] = [
    { id: 1, domain: 'example.com', kind: 'allow', global: true, clients: [] },
    { id: 2, domain: 'ads.net', kind: 'Deny', global: true, clients: [] },
  ];
  it.each([
    ['all actions', '', 'all', [1, 2]],
    ['allow only', '', 'allow', [1]],
    ['deny ignoring case', '', 'deny', [2]],
    ['search and filter', 'ex', 'deny', []],
  ] as const)('%s', (_n, search, action, ids) =>
    expect(filterRules(rules, search, action).map((r) => r.id)).toEqual(ids),
  );
});

describe('scopeLabel', () => {
  it.each([
    ['global', { global: true, clients: ['c1'] }, 'All clients', 'Applies to all clients — click to limit to specific clients', false],
    ['none', { global: false, clients: [] }, 'No clients', 'Inactive (no clients selected) — click to pick clients or apply to all', true],
    ['one', { global: false, clients: ['c2'] }, 'phone', 'Applies to: phone — click to edit', false],
    ['three', { global: false, clients: ['c1', 'c2', 'c3'] }, 'laptop +2', 'Applies to: laptop, phone, tv — click to edit', false],
    ['unknown id', { global: false, clients: ['zz', 'c1'] }, 'zz +1', 'Applies to: zz, laptop — click to edit', false],
  ])('%s', (_n, rule, text, title, warn) => expect(scopeLabel(rule, clients)).toEqual({ text, title, warn }));
});

describe('clientPatch', () => {
  it.each([
    ['global with two old clients', { global: true, clients: ['c1', 'c2'] }, 'c3', { global: false, add: ['c3'], remove: ['c1', 'c2'] }],
    ['global holding the chosen one', { global: true, clients: ['c3'] }, 'c3', { global: false, add: ['c3'] }],
    ['global with none', { global: true, clients: [] }, 'c1', { global: false, add: ['c1'] }],
    ['scoped, held', { global: false, clients: ['c1', 'c2'] }, 'c2', { remove: ['c2'] }],
    ['scoped, not held', { global: false, clients: ['c1'] }, 'c2', { add: ['c2'] }],
  ])('%s', (_n, rule, id, body) => expect(clientPatch(rule, id)).toEqual(body));
});

describe('menu', () => {
  it('lists unknown ids after the known clients', () => {
    expect(menuClients({ clients: ['c2', 'gone'] }, clients).map((c) => c.name)).toEqual(['laptop', 'phone', 'tv', 'gone']);
  });
  it.each([
    [0, 130],
    [1, 130],
    [3, 198],
    [6, 300],
    [20, 300],
  ])('height for %i clients is %i', (n, h) => expect(menuHeight(n)).toBe(h));
  it.each([
    ['room below', { top: 100, bottom: 130, left: 50 }, 3, 1000, 800, { top: 130, left: 50, above: false }],
    ['flips above', { top: 700, bottom: 730, left: 50 }, 3, 1000, 800, { top: 502, left: 50, above: true }],
    ['stays below when above is smaller', { top: 60, bottom: 90, left: 50 }, 6, 1000, 300, { top: 90, left: 50, above: false }],
    ['kept inside right edge', { top: 0, bottom: 30, left: 900 }, 1, 1000, 800, { top: 30, left: 740, above: false }],
    ['kept inside left edge', { top: 0, bottom: 30, left: 2 }, 1, 1000, 800, { top: 30, left: 12, above: false }],
  ])('%s', (_n, rect, entries, w, h, want) => expect(menuPlacement(rect, entries, w, h)).toEqual(want));
});

describe('adding', () => {
  it.each([
    ['all clients', ' ads.com ', 'deny', true, [], { domain: 'ads.com', kind: 'deny', scope: 'all' }],
    ['chosen clients', 'a.com', 'allow', false, ['c1'], { domain: 'a.com', kind: 'allow', scope: 'clients', clients: ['c1'] }],
    ['empty kind sent as is', 'a.com', '', true, [], { domain: 'a.com', kind: '', scope: 'all' }],
  ] as const)('%s', (_n, p, k, all, chosen, body) => expect(adminAddBody(p, k, all, chosen)).toEqual(body));
  it.each([
    ['blank pattern', '  ', true, [], false, false],
    ['selected with none ticked', 'a.com', false, [], false, false],
    ['selected with one ticked', 'a.com', false, ['c1'], false, true],
    ['busy', 'a.com', true, [], true, false],
  ] as const)('%s', (_n, p, all, chosen, busy, want) => expect(canAdd(p, all, chosen, busy)).toBe(want));
  it.each([
    ['allow', ' x.com ', 'Rule created: Allowed x.com'],
    ['deny', 'x.com', 'Rule created: Blocked x.com'],
    ['', 'x.com', 'Rule created: Blocked x.com'],
  ])('%s notice', (kind, p, text) => expect(createdText(kind, p)).toBe(text));
});
