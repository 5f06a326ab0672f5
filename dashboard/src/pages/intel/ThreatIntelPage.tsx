import '../pages.css';
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { Ban, Bot, CheckCircle2, RefreshCw, Settings2, Sparkles, X } from 'lucide-react';
import { api } from '../../api/api';
import { key, type ReadName } from '../../api/keys';
import { ActionsCell, DataTable, TableIconButton } from '../../components/table';
import { ExplainDialog } from '../../components/ExplainDialog';
import { stampText } from '../../components/stamp';
import { PanelHead } from '../../components/PanelHead';
import { SearchField } from '../../components/SearchField';
import { useShell } from '../../shell/context';
import { badgeClass } from '../tone';
import { useChange } from '../useChange';
import { useClientNames } from '../useClientNames';
import { SettingsForm, useIntelConfig } from './SettingsForm';
import {
  actionNotice,
  analystLabel,
  eventsParams,
  isTinted,
  kindLabel,
  KINDS,
  postureTone,
  scoreTone,
  statusText,
  statusTone,
  type FindingAction,
} from './intelLogic';
import type { Digest, EventsPage, IntelSummary, ThreatEvent } from './types';

const ACTION_STALE: readonly ReadName[] = ['intelEvents', 'intelSummary', 'rules'];

// The tab "Threat Intel", for admins and clients.
export function ThreatIntelPage() {
  const { admin } = useShell();
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState('all');
  const [status, setStatus] = useState('open');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [digest, setDigest] = useState<Digest | null>(null);
  const [explain, setExplain] = useState<{ domain: string; ts: number } | null>(null);
  const { names } = useClientNames();
  const params = eventsParams({ kind, status, search });

  const summary = useQuery({
    queryKey: key('intelSummary', 24),
    queryFn: () => api.intelSummary(24) as Promise<IntelSummary>,
    refetchInterval: 10_000,
  });
  const events = useQuery({
    queryKey: key('intelEvents', params),
    queryFn: () => api.intelEvents(params) as Promise<EventsPage>,
    refetchInterval: 10_000,
  });
  const config = useIntelConfig(admin);
  const act = useChange();
  const gen = useChange();
  const rule = useChange();

  const s = summary.data;
  const mode = s?.mode ?? 'monitor';
  const rows = events.data?.rows ?? [];

  const onAction = (e: ThreatEvent, a: FindingAction) =>
    void act.run(() => api.intelAction(e.id, a), { stale: ACTION_STALE, success: actionNotice(a), failure: 'Action failed' });
  const onDigest = () =>
    void gen.run(() => api.aiDigest(24) as Promise<Digest>, {
      success: 'Generated 24h AI Security Digest',
      failure: 'Could not generate digest',
      onSuccess: setDigest,
    });
  const onRecommend = (domain: string, block: boolean) =>
    void rule.run(() => api.addRule({ domain, kind: block ? 'deny' : 'allow', scope: 'all' }), {
      stale: ['rules'],
      success: `${block ? 'Blocked' : 'Allowed'} ${domain}`,
    });
  const refresh = () => {
    void events.refetch();
    void summary.refetch();
  };

  return (
    <div className="page-stack intel-page">
      <div className="kpi-grid kpi-grid-threats">
        <div className="kpi-card">
          <span className="kpi-label">Open Threats</span>
          <span className={clsx('kpi-value', (s?.open ?? 0) > 0 && 'text-block')}>{s?.open ?? 0}</span>
          <span className="kpi-sub">{s?.total_24h ?? 0} detected in 24h</span>
        </div>
        <div className="kpi-card">
          <span className="kpi-label">Auto-Blocked</span>
          <span className="kpi-value">{s?.auto_blocked ?? 0}</span>
          <span className="kpi-sub">Mode: {mode}</span>
        </div>
        <div className="kpi-card">
          <span className="kpi-label">Affected Devices</span>
          <span className="kpi-value">{s?.affected_clients ?? 0}</span>
          <span className="kpi-sub">Unique clients flagged (24h)</span>
        </div>
        <div className="kpi-card">
          <span className="kpi-label">AI Analyst</span>
          <span className="kpi-value kpi-value-text">{analystLabel(s?.ai_provider)}</span>
        </div>
      </div>

      {admin && (
        <section className="panel">
          <PanelHead
            title="AI Security Digest & Controls"
            subtitle={<>Local threat engine ({mode}) + pluggable LLM analysis</>}
          >
            <div className="panel-actions">
              <button type="button" className="btn-primary" disabled={gen.busy} onClick={onDigest}>
                <Sparkles size={15} aria-hidden /> {gen.busy ? 'Analyzing…' : 'Generate 24h Digest'}
              </button>
              <button
                type="button"
                className={clsx('btn-secondary', settingsOpen && 'active')}
                aria-pressed={settingsOpen}
                onClick={() => setSettingsOpen((o) => !o)}
              >
                <Settings2 size={15} aria-hidden /> Engine &amp; AI Settings
              </button>
            </div>
          </PanelHead>
          {digest && <DigestCard digest={digest} busy={rule.busy} onRecommend={onRecommend} />}
          <div hidden={!settingsOpen}>
            <SettingsForm config={config.data} />
          </div>
        </section>
      )}

      <section className="panel">
        <PanelHead
          title="Live Threat Feed"
          subtitle="Real-time DGA, DNS tunneling, phishing lookalike, beaconing & anomaly findings"
        >
          <button type="button" className="btn-secondary" onClick={refresh}>
            <RefreshCw size={15} aria-hidden className={clsx(events.isFetching && 'spin')} /> Refresh
          </button>
        </PanelHead>
        <div className="table-toolbar">
          <SearchField
            label="Filter domain or client IP"
            placeholder="Filter domain or client IP…"
            value={search}
            onChange={setSearch}
          />
          <select className="select" aria-label="Threat kind" value={kind} onChange={(e) => setKind(e.target.value)}>
            <option value="all">All Threat Kinds</option>
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {kindLabel(k)}
              </option>
            ))}
          </select>
          <select className="select" aria-label="Status" value={status} onChange={(e) => setStatus(e.target.value)}>
            <option value="open">Open Alerts</option>
            <option value="resolved">Resolved</option>
            <option value="dismissed">Dismissed</option>
            <option value="all">All Statuses</option>
          </select>
        </div>
        <DataTable
          head={
            <>
              <th>Time</th>
              <th>Client</th>
              <th>Domain &amp; Signals</th>
              <th>Kind</th>
              <th>Score</th>
              <th>Status</th>
              <th>Actions</th>
            </>
          }
          columns={7}
          empty={
            rows.length === 0 &&
            (events.isPending ? 'Loading threat events…' : 'No threat alerts match the current filter. Your DNS traffic looks clean.')
          }
        >
          {rows.map((e) => (
            <tr key={e.id} className={clsx(isTinted(e.action) && 'row-blocked')}>
              <td className="nowrap">{stampText(e.ts)}</td>
              <td className="cell-client">
                <span className="client-pill" title={e.client || undefined}>
                  {e.client ? (names.get(e.client) ?? e.client) : 'local'}
                </span>
              </td>
              <td className="cell-domain">
                <code>{e.domain}</code>
                {e.reasons.length > 0 && (
                  <span className="reason-chips">
                    {e.reasons.map((r, i) => (
                      <span key={i} className="chip chip-sm">
                        {r}
                      </span>
                    ))}
                  </span>
                )}
                {e.ai_verdict && <span className="ai-verdict">{e.ai_verdict}</span>}
              </td>
              <td>{kindLabel(e.kind)}</td>
              <td>
                <span className={clsx(badgeClass(scoreTone(e.score)), 'score-pill')}>{e.score}/100</span>
              </td>
              <td>
                <span className={badgeClass(statusTone(e.action))}>{statusText(e.action)}</span>
              </td>
              <ActionsCell>
                <button type="button" className="btn-sm btn-secondary" title="Explain with AI" onClick={() => setExplain({ domain: e.domain, ts: e.ts })}>
                  <Bot size={13} aria-hidden /> Explain
                </button>
                {e.status === 'open' && (
                  <>
                    <button
                      type="button"
                      className="btn-sm btn-quick-action block"
                      title="Block this domain"
                      disabled={act.busy}
                      onClick={() => onAction(e, 'block')}
                    >
                      <Ban size={13} aria-hidden /> Block
                    </button>
                    <button
                      type="button"
                      className="btn-sm btn-quick-action allow"
                      title="Allowlist this domain"
                      disabled={act.busy}
                      onClick={() => onAction(e, 'allow')}
                    >
                      <CheckCircle2 size={13} aria-hidden /> Allow
                    </button>
                    <TableIconButton label="Dismiss alert" disabled={act.busy} onClick={() => onAction(e, 'dismiss')}>
                      <X size={15} aria-hidden />
                    </TableIconButton>
                  </>
                )}
              </ActionsCell>
            </tr>
          ))}
        </DataTable>
      </section>
      {explain !== null && (
        <ExplainDialog domain={explain.domain} qtype="A" seenAt={explain.ts} admin={admin} onClose={() => setExplain(null)} />
      )}
    </div>
  );
}

interface DigestProps {
  digest: Digest;
  busy: boolean;
  onRecommend: (domain: string, block: boolean) => void;
}

function DigestCard({ digest: d, busy, onRecommend }: DigestProps) {
  return (
    <div className="digest-card">
      <span className={badgeClass(postureTone(d.risk_posture))}>Posture: {d.risk_posture.toUpperCase()}</span>
      <p className="digest-headline">
        <strong>{d.headline}</strong>
      </p>
      <p className="muted">via {d.provider}</p>
      {d.highlights.length > 0 && (
        <ul className="digest-highlights">
          {d.highlights.map((h, i) => (
            <li key={i}>{h}</li>
          ))}
        </ul>
      )}
      {d.recommendations.length > 0 && (
        <ul className="digest-recommendations">
          {d.recommendations.map((r, i) => (
            <li key={i}>
              <strong>{r.title}</strong>
              <p>{r.description}</p>
              {r.domain && (r.action === 'block' || r.action === 'allow') && (
                <button
                  type="button"
                  className={clsx('btn-sm btn-quick-action', r.action === 'block' ? 'block' : 'allow')}
                  disabled={busy}
                  onClick={() => onRecommend(r.domain as string, r.action === 'block')}
                >
                  {r.action === 'block' ? 'Block ' : 'Allow '}
                  {r.domain}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
