import { useState } from 'react';
import { Copy, Search, X } from 'lucide-react';
import { clsx } from 'clsx';
import type { DomainCount } from '../../api/types';
import type { TopStatus } from '../../api/api';
import { copyText, formatNumber } from '../../components/ui';
import { TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { useNotify } from '../../shell/notices';
import { barPercent, filterDomains } from './rules';

export interface TopDomainsProps {
  lists: Record<TopStatus, DomainCount[] | undefined>;
  loadingAll: boolean;
  busy: boolean;
  onRule: (domain: string, kind: 'allow' | 'deny') => void;
  onInspect: (domain: string) => void;
}

const VIEWS: [TopStatus, string][] = [
  ['all', 'All'],
  ['blocked', 'Blocked'],
  ['allowed', 'Allowed'],
];

export function TopDomains({ lists, loadingAll, busy, onRule, onInspect }: TopDomainsProps) {
  const notify = useNotify();
  const [view, setView] = useState<TopStatus>('all');
  const [filter, setFilter] = useState('');
  const rows = filterDomains(lists[view] ?? [], filter);
  const first = rows[0]?.count ?? 0;
  const blockedView = view === 'blocked';

  return (
    <section className="panel">
      <PanelHead title="Top Domains" subtitle="Most active hostnames queried across the network">
        <div className="btn-group" role="group" aria-label="Top domains view">
          {VIEWS.map(([v, label]) => (
            <button key={v} type="button" className={clsx('btn-secondary', view === v && 'active')} aria-pressed={view === v} onClick={() => setView(v)}>
              {label}
            </button>
          ))}
        </div>
      </PanelHead>
      <div className="field-clear rank-filter">
        <Search size={15} className="field-icon" aria-hidden="true" />
        <input
          className="text-input with-icon"
          aria-label="Filter top domains"
          placeholder="Filter top domains…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        {filter ? (
          <button type="button" className="btn-icon" aria-label="Clear filter" onClick={() => setFilter('')}>
            <X size={14} aria-hidden="true" />
          </button>
        ) : null}
      </div>
      {rows.length === 0 ? (
        <p className="empty-text">{loadingAll ? 'Loading domains…' : 'No domains found in this period.'}</p>
      ) : (
        <ol className="rank-list">
          {rows.map((r, i) => (
            <li key={r.domain} className="rank-row">
              <span className="rank-num">{i + 1}</span>
              <div className="rank-main">
                <div className="rank-line">
                  <span className="rank-name" title={r.domain}>
                    {r.domain}
                  </span>
                  <span className="rank-actions">
                    <TableIconButton
                      label="Copy domain"
                      onClick={() =>
                        void copyText(r.domain).then(
                          () => notify.success(`Copied ${r.domain} to clipboard`),
                          () => notify.error('Copy failed'),
                        )
                      }
                    >
                      <Copy size={14} aria-hidden="true" />
                    </TableIconButton>
                    <TableIconButton label="Inspect in Query Log" onClick={() => onInspect(r.domain)}>
                      <Search size={14} aria-hidden="true" />
                    </TableIconButton>
                    {blockedView ? (
                      <button type="button" className="btn-quick-action allow" title="Whitelist domain" disabled={busy} onClick={() => onRule(r.domain, 'allow')}>
                        Allow
                      </button>
                    ) : (
                      <button type="button" className="btn-quick-action block" title="Block domain" disabled={busy} onClick={() => onRule(r.domain, 'deny')}>
                        Block
                      </button>
                    )}
                  </span>
                  <span className="rank-count num">{formatNumber(r.count)}</span>
                </div>
                <div className={clsx('meter', blockedView ? 'block' : 'allow')} aria-hidden="true">
                  <span style={{ width: `${barPercent(r.count, first)}%` }} />
                </div>
              </div>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
