import { memo } from 'react';
import { clsx } from 'clsx';
import type { Query } from '../../api/types';
import { stampText } from '../../components/stamp';
import { latencyText, upstreamLabel } from './rules';

export interface RowActions {
  explain: (domain: string, qtype: string, time: string) => void;
  rule: (domain: string, kind: 'allow' | 'deny') => void;
  purge: (domain: string) => void;
}

function Status({ q }: { q: Query }) {
  if (q.blocked) return <span className="badge block">Blocked</span>;
  if (q.cached) return <span className="badge">Cached</span>;
  return (
    <span className="status-forwarded">
      <span className="badge allow">Forwarded</span>
      {q.upstream ? (
        <span className="upstream-label" title={q.upstream}>
          {upstreamLabel(q.upstream)}
        </span>
      ) : null}
    </span>
  );
}

export interface QueryRowProps {
  q: Query;
  clientName: string;
  admin: boolean;
  busy: boolean;
  actions: RowActions;
}

// Rows are memoised: a render of the table that changes no row's query
// changes no row. A busy stream moves a thousand queries a second through the
// rows, so a row is kept to few DOM nodes: its icons are drawn by style sheet
// (querylog.css), not inline SVG.
export const QueryRow = memo(function QueryRow({ q, clientName, admin, busy, actions }: QueryRowProps) {
  return (
    <tr className={clsx(q.blocked && 'row-blocked')}>
      <td className="cell-time">{stampText(q.time)}</td>
      <td className="cell-client">
        <span className="client-pill" title={q.client}>
          {clientName}
        </span>
      </td>
      <td className="cell-domain">
        <code>{q.domain}</code>
      </td>
      <td>
        <span className="qtype-badge">{q.qtype}</span>
      </td>
      <td>
        <Status q={q} />
      </td>
      <td className="num">{latencyText(q.ms)}</td>
      <td>
        <div className="cell-actions">
          <button
            type="button"
            className="btn-icon-table row-icon explain"
            title="Explain this domain with AI"
            aria-label="Explain this domain with AI"
            onClick={() => actions.explain(q.domain, q.qtype, q.time)}
          />
          {q.blocked ? (
            <button type="button" className="btn-quick-action allow" title="Allow this domain" disabled={busy} onClick={() => actions.rule(q.domain, 'allow')}>
              Allow
            </button>
          ) : (
            <button type="button" className="btn-quick-action block" title="Block this domain" disabled={busy} onClick={() => actions.rule(q.domain, 'deny')}>
              Block
            </button>
          )}
          {admin ? (
            <button
              type="button"
              className="btn-icon-table row-icon purge"
              title="Purge cached record for this host"
              aria-label="Purge cached record for this host"
              onClick={() => actions.purge(q.domain)}
            />
          ) : null}
        </div>
      </td>
    </tr>
  );
});
