import { useState } from 'react';
import { Copy, Search, X } from 'lucide-react';
import type { DomainCount } from '../../api/types';
import type { TopStatus } from '../../api/api';
import { RankRow } from '../../components/RankRow';
import { copyText } from '../../components/ui';
import { TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { ToggleGroup } from '../../components/ToggleGroup';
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
  // In "All" a name of the blocked list is drawn and offered as it is there.
  const blockedNames = new Set((lists.blocked ?? []).map((r) => r.domain));
  const isBlocked = (domain: string) => view === 'blocked' || (view === 'all' && blockedNames.has(domain));

  return (
    <section className="panel">
      <PanelHead title="Top Domains" subtitle="Most active hostnames queried across the network">
        <ToggleGroup label="Top domains view" options={VIEWS} value={view} onChange={setView} />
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
            <RankRow
              key={r.domain}
              rank={i + 1}
              name={r.domain}
              count={r.count}
              percent={barPercent(r.count, first)}
              tone={isBlocked(r.domain) ? 'block' : 'allow'}
            >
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
              {isBlocked(r.domain) ? (
                <button type="button" className="btn-quick-action allow" title="Whitelist domain" disabled={busy} onClick={() => onRule(r.domain, 'allow')}>
                  Allow
                </button>
              ) : (
                <button type="button" className="btn-quick-action block" title="Block domain" disabled={busy} onClick={() => onRule(r.domain, 'deny')}>
                  Block
                </button>
              )}
            </RankRow>
          ))}
        </ol>
      )}
    </section>
  );
}
