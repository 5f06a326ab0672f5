import { useState } from 'react';
import { Search } from 'lucide-react';
import type { ClientStat } from '../../api/types';
import { RankRow } from '../../components/RankRow';
import { TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { ToggleGroup } from '../../components/ToggleGroup';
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
        <ToggleGroup label="Rank clients by" options={RANKINGS} value={by} onChange={setBy} />
      </PanelHead>
      {rows.length === 0 ? (
        <p className="empty-text">{loading ? 'Loading client data…' : 'No client activity recorded yet.'}</p>
      ) : (
        <ol className="rank-list">
          {rows.map((c, i) => (
            <RankRow
              key={c.name}
              rank={i + 1}
              name={c.name}
              count={c[by]}
              percent={barPercent(c[by], first)}
              tone={by === 'blocked' ? 'block' : 'allow'}
            >
              <TableIconButton label="Inspect client queries" onClick={() => onInspect(c.name)}>
                <Search size={14} aria-hidden="true" />
              </TableIconButton>
              <span className="badge block">
                {c.total > 0 ? ((c.blocked / c.total) * 100).toFixed(0) : '0'}% blocked
              </span>
            </RankRow>
          ))}
        </ol>
      )}
    </section>
  );
}
