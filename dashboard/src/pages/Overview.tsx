import { useMemo, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { RefreshCw } from 'lucide-react';
import { clsx } from 'clsx';
import { api, type TopStatus } from '../api/api';
import { key } from '../api/keys';
import { errorText, useMarkStale } from '../api/hooks';
import { formatNumber } from '../components/ui';
import { PanelHead } from '../components/PanelHead';
import { ToggleGroup } from '../components/ToggleGroup';
import { useNotify } from '../shell/notices';
import { useShell } from '../shell/context';
import { CacheCard } from './overview/CacheCard';
import { ClientDevices } from './overview/ClientDevices';
import { Kpis } from './overview/Kpis';
import { CLIENTS_FRESH_MS, DEFAULT_HOURS, PERIODS, POLL_MS, clientsByName } from './overview/rules';
import { fillBuckets } from './overview/timeline';
import { TopDomains } from './overview/TopDomains';
import { TrafficChart, type Series } from './overview/TrafficChart';
import './overview/overview.css';

const SERIES: [Series, string][] = [
  ['all', 'All'],
  ['blocked', 'Blocked'],
  ['allowed', 'Allowed'],
];
const PERIOD_OPTIONS = PERIODS.map((p) => [p.hours, p.label] as const);

function useTop(status: TopStatus, hours: number) {
  return useQuery({
    queryKey: key('top', status, hours),
    queryFn: () => api.top(status, hours),
    refetchInterval: POLL_MS.top,
  });
}

export function Overview() {
  const notify = useNotify();
  const markStale = useMarkStale();
  const { inspectInQueryLog, inspectClientQueries } = useShell();
  const [hours, setHours] = useState(DEFAULT_HOURS);
  const [series, setSeries] = useState<Series>('all');

  const summary = useQuery({ queryKey: key('summary', hours), queryFn: () => api.summary(hours), refetchInterval: POLL_MS.summary });
  const timeline = useQuery({ queryKey: key('timeline', hours), queryFn: () => api.timeline(hours), refetchInterval: POLL_MS.timeline });
  const topAll = useTop('all', hours);
  const topBlocked = useTop('blocked', hours);
  const topAllowed = useTop('allowed', hours);
  const clients = useQuery({
    queryKey: key('clientStats', hours),
    queryFn: () => api.clientStats(hours),
    refetchInterval: POLL_MS.clientStats,
  });

  // Statistics name their clients; the query log filters by id. The client
  // list is read when asked for, not with every visit of the page.
  const qc = useQueryClient();
  const inspectClient = (name: string) =>
    void qc.fetchQuery({ queryKey: key('clients'), queryFn: api.clients, staleTime: CLIENTS_FRESH_MS }).then(
      (list) => {
        const c = clientsByName(list).get(name);
        if (c) inspectClientQueries(c);
        else notify.info(`No client is bound to ${name}`);
      },
      (e) => notify.error(errorText(e, 'Failed to read clients')),
    );

  const rule = useMutation({
    mutationFn: (v: { domain: string; kind: 'allow' | 'deny' }) => api.addRule({ domain: v.domain, kind: v.kind, scope: 'all' }),
    onSuccess: (_r, v) => {
      notify.success(`Rule created: ${v.kind === 'deny' ? 'Blocked' : 'Allowed'} ${v.domain}`);
      markStale('rules', 'summary', 'top');
    },
    onError: (e) => notify.error(errorText(e, 'Failed to add rule')),
  });

  const refresh = () => {
    const reads = [summary, timeline, topAll, topBlocked, topAllowed, clients].map((q) => q.refetch());
    void Promise.all(reads).then(() => notify.success('Dashboard refreshed'));
  };

  const buckets = useMemo(() => fillBuckets(timeline.data ?? [], hours, Date.now()), [timeline.data, hours]);
  const peak = buckets.reduce((m, b) => Math.max(m, b.total), 0);

  return (
    <>
      <div className="toolbar">
        <ToggleGroup label="Select time range" options={PERIOD_OPTIONS} value={hours} onChange={setHours} />
        <div className="panel-actions">
          <span className="live-marker">
            <span className="pulse-dot" aria-hidden="true" />
            Live Sync
          </span>
          <button type="button" className="btn-secondary" title="Refresh dashboard metrics" aria-label="Refresh metrics" onClick={refresh}>
            <RefreshCw size={15} aria-hidden="true" className={clsx(summary.isFetching && 'spin')} />
            Refresh
          </button>
        </div>
      </div>

      <Kpis s={summary.data} />

      <section className="panel">
        <PanelHead
          title="Query Traffic Over Time"
          subtitle="DNS query distribution across allowed and blocked requests"
        >
          <div className="panel-actions">
            {peak > 0 ? <span className="badge">Peak: {formatNumber(peak)} / bucket</span> : null}
            <ToggleGroup label="Chart series" options={SERIES} value={series} onChange={setSeries} />
          </div>
        </PanelHead>
        <TrafficChart buckets={buckets} hours={hours} series={series} />
      </section>

      <div className="two-col">
        <TopDomains
          lists={{ all: topAll.data, blocked: topBlocked.data, allowed: topAllowed.data }}
          loadingAll={topAll.isLoading}
          busy={rule.isPending}
          onRule={(domain, kind) => rule.mutate({ domain, kind })}
          onInspect={inspectInQueryLog}
        />
        <ClientDevices stats={clients.data} loading={clients.isLoading} onInspect={inspectClient} />
      </div>

      <CacheCard />
    </>
  );
}
