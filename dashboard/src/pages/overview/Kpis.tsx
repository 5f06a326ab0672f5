import type { Summary } from '../../api/types';
import { formatNumber } from '../../components/ui';
import { oneDecimal, percentOf } from './rules';

function Meter({ percent, kind }: { percent: number; kind: 'allow' | 'block' }) {
  return (
    <div className={`meter ${kind}`} aria-hidden="true">
      <span style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
    </div>
  );
}

export function Kpis({ s }: { s: Summary | undefined }) {
  const total = s?.total ?? 0;
  const allowed = s ? Math.max(0, s.total - s.blocked) : undefined;
  const pctBlocked = s?.percent_blocked ?? 0;
  return (
    <div className="kpi-grid">
      <div className="kpi-card">
        <span className="kpi-label">Total Queries</span>
        <span className="kpi-value">{formatNumber(s?.total)}</span>
        <span className="kpi-sub">{s ? `${formatNumber(s.unique_domains)} unique domains` : 'Loading queries…'}</span>
      </div>
      <div className="kpi-card">
        <span className="kpi-label">Queries Blocked</span>
        <span className="kpi-value">{formatNumber(s?.blocked)}</span>
        <span className="badge block">{oneDecimal(pctBlocked)}% blocked</span>
        <Meter percent={pctBlocked} kind="block" />
      </div>
      <div className="kpi-card">
        <span className="kpi-label">Queries Allowed</span>
        <span className="kpi-value">{formatNumber(allowed)}</span>
        <span className="badge allow">{total > 0 ? `${oneDecimal(100 - pctBlocked)}% allowed` : '–'}</span>
        <Meter percent={total > 0 ? 100 - pctBlocked : 0} kind="allow" />
      </div>
      <div className="kpi-card">
        <span className="kpi-label">Cache Hits</span>
        <span className="kpi-value">{formatNumber(s?.cached)}</span>
        <span className="badge accent">{oneDecimal(percentOf(s?.cached ?? 0, total))}% hit rate</span>
      </div>
      <div className="kpi-card">
        <span className="kpi-label">Blocklist Rules</span>
        <span className="kpi-value">{formatNumber(s?.blocklist_size)}</span>
        <span className="kpi-sub">Active domain definitions</span>
      </div>
    </div>
  );
}
