import { clsx } from 'clsx';
import { pagerModel, type PagerInput } from './pager';

export interface PagerProps extends PagerInput {
  onPage: (page: number) => void;
}

export function Pager(props: PagerProps) {
  const m = pagerModel(props);
  const { page, onPage } = props;
  const buttons = [];
  for (let p = m.blockStart; p <= m.blockEnd; p++) {
    buttons.push(
      <button
        key={p}
        type="button"
        className={clsx('page-num-btn', p === page && 'current')}
        aria-current={p === page ? 'page' : undefined}
        onClick={() => onPage(p)}
      >
        {p}
      </button>,
    );
  }
  return (
    <nav className="pager" aria-label="Pagination">
      <span className="pager-text">{m.text}</span>
      <div className="pager-buttons">
        <button type="button" className="btn-secondary" disabled={m.prevDisabled} onClick={() => onPage(page - 1)}>
          Previous
        </button>
        {m.before !== null ? (
          <button
            type="button"
            className="page-num-btn"
            aria-label={`Pages before ${m.blockStart}`}
            onClick={() => onPage(m.before!)}
          >
            …
          </button>
        ) : null}
        {buttons}
        {m.after !== null ? (
          <button
            type="button"
            className="page-num-btn"
            aria-label={`Pages after ${m.blockEnd}`}
            onClick={() => onPage(m.after!)}
          >
            …
          </button>
        ) : null}
        <button type="button" className="btn-secondary" disabled={m.nextDisabled} onClick={() => onPage(page + 1)}>
          Next
        </button>
      </div>
    </nav>
  );
}
