// The query log's pager: blocks of ten page buttons over a total that the
// daemon may cap ("capped": there are more rows than it counted).
import { formatNumber } from './ui';

export const PAGE_SIZE = 100;
export const BLOCK = 10;

export interface PagerInput {
  page: number;
  total: number;
  capped: boolean;
  rowsOnPage: number; // rows of this page's answer, live rows not counted
  pageSize?: number;
}

export interface PagerModel {
  pages: number;
  text: string; // "" when total is 0
  blockStart: number;
  blockEnd: number;
  before: number | null; // the page the "…" before the block goes to
  after: number | null; // the page the "…" after the block goes to
  prevDisabled: boolean;
  nextDisabled: boolean;
}

export function pagerModel({ page, total, capped, rowsOnPage, pageSize = PAGE_SIZE }: PagerInput): PagerModel {
  const pages = Math.max(Math.ceil(total / pageSize), page, 1);
  const first = (page - 1) * pageSize + 1;
  const last = (page - 1) * pageSize + rowsOnPage;
  const f = formatNumber;
  const text = total > 0 ? `Showing ${f(first)}–${f(last)} of ${f(total)}${capped ? '+' : ''}` : '';
  const blockStart = Math.floor((page - 1) / BLOCK) * BLOCK + 1;
  const blockEnd = Math.min(blockStart + BLOCK - 1, pages);
  const full = rowsOnPage >= pageSize;
  const showAfter = blockEnd < pages || (capped && full);
  return {
    pages,
    text,
    blockStart,
    blockEnd,
    before: blockStart > 1 ? blockStart - 1 : null,
    after: showAfter ? blockEnd + 1 : null,
    prevDisabled: page <= 1,
    nextDisabled: rowsOnPage < pageSize || (!capped && page >= pages),
  };
}
