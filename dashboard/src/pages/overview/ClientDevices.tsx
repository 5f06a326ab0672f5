import { useState } from 'react';
import { Search } from 'lucide-react';
import { clsx } from 'clsx';
import type { ClientStat } from '../../api/types';
import { formatNumber } from '../../components/ui';
import { TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { barPercent, rankClients, type Ranking } from './rules';

const RANKINGS: [Ranking, string][] = [
  ['total', 'Volume'],
  ['blocked', 'Blocked'],
  ['allowed', 'Allowed'],
];

export function ClientDevices({
  stats,
  loading,
  onInspect,
}: {
  stats: ClientStat[] | undefined;
  loading: boolean;
  onInspect: (name: string) => void;
}) {
  const [by, setBy] = useState<Ranking>('total');
  const rows = rankClients(stats ?? [], by);
  const first = rows[0]?.[by] ?? 0;
  return (
    <section className="panel">
      <PanelHead title="Client Devices" subtitle="Query distribution per configured or detected client">
        <div className="btn-group" role="group" aria-label="Rank clients by">
          {RANKINGS.map(([r, label]) => (
            <button key={r} type="button" className={clsx('btn-secondary', by === r && 'active')} aria-pressed={by === r} onClick={() => setBy(r)}>
              {label}
            </button>
          ))}
        </div>
      </PanelHead>
      {rows.length === 0 ? (
        <p className="empty-text">{loading ? 'Loading client data…' : 'No client activity recorded yet.'}</p>
      ) : (
        <ol className="rank-list">
          {rows.map((c, i) => (
            <li key={c.name} className="rank-row">
              <span className="rank-num">{i + 1}</span>
              <div className="rank-main">
                <div className="rank-line">
                  <span className="rank-name" title={c.name}>
                    {c.name}
                  </span>
                  <span className="rank-actions">
                    <TableIconButton label="Inspect client queries" onClick={() => onInspect(c.name)}>
                      <Search size={14} aria-hidden="true" />
                    </TableIconButton>
                    <span className="badge block">
                      {c.total > 0 ? ((c.blocked / c.total) * 100).toFixed(0) : '0'}% blocked
                    </span>
                  </span>
                  <span className="rank-count num">{formatNumber(c[by])}</span>
                </div>
                <div className={clsx('meter', by === 'blocked' ? 'block' : 'allow')} aria-hidden="true">
                  <span style={{ width: `${barPercent(c[by], first)}%` }} />
                </div>
              </div>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
