import { describe, expect, it } from 'vitest';
import { pagerModel } from './pager';

describe('pager', () => {
  const cases = [
    {
      name: '250 rows, page 2',
      in: { page: 2, total: 250, capped: false, rowsOnPage: 100 },
      want: { pages: 3, text: 'Showing 101–200 of 250', blockStart: 1, blockEnd: 3, before: null, after: null, prevDisabled: false, nextDisabled: false },
    },
    {
      name: '250 rows, last page 3',
      in: { page: 3, total: 250, capped: false, rowsOnPage: 50 },
      want: { pages: 3, text: 'Showing 201–250 of 250', nextDisabled: true },
    },
    {
      name: 'capped 100000 on a full page 10',
      in: { page: 10, total: 100000, capped: true, rowsOnPage: 100 },
      want: { pages: 1000, text: 'Showing 901–1,000 of 100,000+', blockStart: 1, blockEnd: 10, after: 11, nextDisabled: false },
    },
    {
      name: 'capped at the last counted page, full',
      in: { page: 20, total: 2000, capped: true, rowsOnPage: 100 },
      want: { pages: 20, blockStart: 11, blockEnd: 20, before: 10, after: 21, nextDisabled: false },
    },
    {
      name: 'page 1 of 1',
      in: { page: 1, total: 40, capped: false, rowsOnPage: 40 },
      want: { pages: 1, text: 'Showing 1–40 of 40', prevDisabled: true, nextDisabled: true, after: null },
    },
    {
      name: 'nothing',
      in: { page: 1, total: 0, capped: false, rowsOnPage: 0 },
      want: { pages: 1, text: '', blockStart: 1, blockEnd: 1, nextDisabled: true },
    },
    {
      name: 'page 12 of 35: a block of 11..20 with both ellipses',
      in: { page: 12, total: 3500, capped: false, rowsOnPage: 100 },
      want: { blockStart: 11, blockEnd: 20, before: 10, after: 21 },
    },
  ];
  for (const c of cases) it(c.name, () => expect(pagerModel(c.in)).toMatchObject(c.want));
});
