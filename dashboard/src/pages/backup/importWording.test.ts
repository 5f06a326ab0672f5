import { describe, expect, it } from 'vitest';
import { exportParts, isJson, skipped, summaryLines, type ImportResult } from './importWording';

const result = (over: Partial<ImportResult> = {}): ImportResult => ({
  dry_run: true,
  lists: { added: 2, existing: 1, invalid: [] },
  rules: { added: 3, merged: 1, unchanged: 4, invalid: [] },
  clients: { matched: 5, created: 0 },
  ...over,
});

describe('summaryLines', () => {
  it.each([
    ['dry run', false, [
      'Block lists: 2 to add, 1 already here (left as they are)',
      'Rules: 3 to add, 1 to widen, 4 unchanged',
      'Clients: 5 matched, 0 to create',
    ]],
    ['done', true, [
      'Block lists: 2 added, 1 already here (left as they are)',
      'Rules: 3 added, 1 widened, 4 unchanged',
      'Clients: 5 matched, 0 created',
    ]],
  ])('%s', (_n, done, lines) => expect(summaryLines(result(), done)).toEqual(lines));
});

describe('skipped', () => {
  it.each([
    ['nothing invalid', result(), null],
    ['one rule', result({ rules: { added: 0, merged: 0, unchanged: 0, invalid: [{ domain: '/[/', error: 'bad regex' }] } }),
      { heading: '1 entry skipped', items: ['/[/: bad regex'] }],
    ['list and rule', result({
      lists: { added: 0, existing: 0, invalid: ['ftp://x'] },
      rules: { added: 0, merged: 0, unchanged: 0, invalid: [{ domain: 'a b', error: 'spaces' }] },
    }), { heading: '2 entries skipped', items: ['List ftp://x: not an http(s) address', 'a b: spaces'] }],
  ])('%s', (_n, r, want) => expect(skipped(r)).toEqual(want));
});

describe('exportParts', () => {
  it.each([
    [true, true, ['lists', 'rules']],
    [true, false, ['lists']],
    [false, true, ['rules']],
    [false, false, []],
  ])('lists %s rules %s', (l, r, want) => expect(exportParts(l, r)).toEqual(want));
});

describe('isJson', () => {
  it.each([
    ['{"a":1}', true],
    ['[]', true],
    ['not json', false],
    ['', false],
  ])('%j', (text, want) => expect(isJson(text)).toBe(want));
});
