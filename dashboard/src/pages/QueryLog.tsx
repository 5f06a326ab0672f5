import { useEffect, useMemo, useRef, useState } from 'react';
import { keepPreviousData, useMutation, useQuery } from '@tanstack/react-query';
import { Pause, Play, RefreshCw, Search, X } from 'lucide-react';
import { clsx } from 'clsx';
import { api } from '../api/api';
import { key } from '../api/keys';
import { errorText, useMarkStale } from '../api/hooks';
import { ExplainDialog } from '../components/ExplainDialog';
import { Pager } from '../components/Pager';
import { TableResponsive } from '../components/ui';
import type { ClientRef } from '../api/types';
import { useShell } from '../shell/context';
import { useNotify } from '../shell/notices';
import { LiveRows } from './querylog/LiveRows';
import { useClientNames } from './useClientNames';
import type { RowActions } from './querylog/QueryRow';
import {
  RESULT_FILTERS, SEARCH_DELAY_MS, liveActive, purgeNotice, ruleNotice, type ResultFilter,
} from './querylog/rules';
import './pages.css';
import './querylog/querylog.css';

const LIVE_DISABLED_TITLE = 'Live streaming only runs on page 1 with no filters';

export function QueryLog() {
  const notify = useNotify();
  const markStale = useMarkStale();
  const { handedSearch } = useShell();
  const [page, setPage] = useState(1);
  const [field, setField] = useState(handedSearch?.text ?? '');
  const [search, setSearch] = useState(handedSearch?.text.trim() ?? '');
  const [client, setClient] = useState<ClientRef | null>(handedSearch?.client ?? null);
  const [filter, setFilter] = useState<ResultFilter>('');
  const [liveOn, setLiveOn] = useState(true);
  const [cleared, setCleared] = useState(0);
  const [explain, setExplain] = useState<{ domain: string; qtype: string; time: string } | null>(null);

  // A search handed over while the page is open replaces the field at once.
  const handedSeq = useRef(handedSearch?.seq);
  useEffect(() => {
    if (!handedSearch || handedSearch.seq === handedSeq.current) return;
    handedSeq.current = handedSearch.seq;
    setField(handedSearch.text);
    setSearch(handedSearch.text.trim());
    setClient(handedSearch.client);
    setPage(1);
  }, [handedSearch]);

  // Typing settles for 300 ms before it searches.
  const typed = useRef(false);
  useEffect(() => {
    if (!typed.current) return;
    const t = window.setTimeout(() => {
      setSearch(field.trim());
      setPage(1);
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(t);
  }, [field]);

  const pageQuery = useQuery({
    queryKey: key('queries', page, search, filter, client?.id ?? ''),
    queryFn: () => api.queries(page, search, filter, client?.id),
    placeholderData: keepPreviousData,
  });
  const { admin, names } = useClientNames();

  const active = liveActive(liveOn, page, search, filter);

  const rule = useMutation({
    mutationFn: (v: { domain: string; kind: 'allow' | 'deny' }) =>
      api.addRule({ domain: v.domain, kind: v.kind, scope: admin ? 'all' : 'self' }),
    onSuccess: (_r, v) => {
      notify.success(ruleNotice(v.kind, v.domain));
      markStale('rules', 'summary');
    },
    onError: (e) => notify.error(errorText(e, 'Failed to update rule')),
  });
  const purge = useMutation({
    mutationFn: (domain: string) => api.clearHost(domain),
    onSuccess: (r, domain) => {
      notify.success(purgeNotice(r?.removed ?? 0, domain));
      markStale('cache');
    },
    onError: (e) => notify.error(errorText(e, 'Failed to purge cache')),
  });

  const ruleMutate = rule.mutate;
  const purgeMutate = purge.mutate;
  const actions = useMemo<RowActions>(
    () => ({
      explain: (domain, qtype, time) => setExplain({ domain, qtype, time }),
      rule: (domain, kind) => ruleMutate({ domain, kind }),
      purge: (domain) => purgeMutate(domain),
    }),
    [ruleMutate, purgeMutate],
  );

  const refresh = () => {
    setCleared((n) => n + 1);
    void pageQuery.refetch().then(() => notify.success('Query log refreshed'));
  };

  const pageRows = useMemo(() => pageQuery.data?.rows ?? [], [pageQuery.data]);

  const liveBlocked = page !== 1 || !!search || !!filter;

  return (
    <section className="panel querylog">
      <div className="panel-head">
        <div>
          <h2 className="panel-title">Query Inspection Log</h2>
          <p className="panel-subtitle">Real-time and historic DNS traffic inspection</p>
        </div>
        {active ? (
          <span className="badge allow live-badge">
            <span className="pulse-dot" aria-hidden="true" />
            Streaming Live
          </span>
        ) : (
          <span className="badge">Snapshot View</span>
        )}
      </div>

      <div className="table-toolbar">
        <div className="field-clear">
          <Search size={15} className="field-icon" aria-hidden="true" />
          <input
            className="text-input with-icon"
            type="search"
            aria-label="Search domain or hostname"
            placeholder="Search domain or hostname…"
            value={field}
            onChange={(e) => {
              typed.current = true;
              setField(e.target.value);
            }}
          />
          {field ? (
            <button
              type="button"
              className="btn-icon"
              aria-label="Clear search"
              onClick={() => {
                typed.current = true;
                setField('');
              }}
            >
              <X size={14} aria-hidden="true" />
            </button>
          ) : null}
        </div>
        {client ? (
          <span className="chip chip-on client-filter" title={`Only the queries of ${client.name}`}>
            {client.name}
            <button
              type="button"
              className="chip-remove"
              aria-label={`Remove client filter ${client.name}`}
              onClick={() => {
                setClient(null);
                setPage(1);
              }}
            >
              ×
            </button>
          </span>
        ) : null}
        <select
          className="select"
          aria-label="Result Filter"
          value={filter}
          onChange={(e) => {
            setFilter(e.target.value as ResultFilter);
            setPage(1);
          }}
        >
          {RESULT_FILTERS.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
        <button
          type="button"
          className={clsx('btn-secondary', liveOn && 'active')}
          disabled={liveBlocked}
          title={liveBlocked ? LIVE_DISABLED_TITLE : undefined}
          onClick={() => {
            // Resuming reads the first page again: the queries made while
            // paused come with it, and the stream follows on from there.
            if (!liveOn) void pageQuery.refetch();
            setLiveOn(!liveOn);
          }}
        >
          {liveOn ? <Pause size={15} aria-hidden="true" /> : <Play size={15} aria-hidden="true" />}
          {liveOn ? 'Pause Stream' : 'Resume Stream'}
        </button>
        <button type="button" className="btn-secondary" title="Refresh queries" onClick={refresh}>
          <RefreshCw size={15} aria-hidden="true" className={clsx(pageQuery.isFetching && 'spin')} />
          Refresh
        </button>
      </div>

      <TableResponsive>
        <table className="modern-table">
          <thead>
            <tr>
              <th scope="col">Time</th>
              <th scope="col">Client</th>
              <th scope="col">Domain</th>
              <th scope="col">Type</th>
              <th scope="col">Status</th>
              <th scope="col" className="num">Latency</th>
              <th scope="col">Actions</th>
            </tr>
          </thead>
          {/* Each page answer keeps only the live rows newer than it. */}
          <LiveRows
            active={active}
            client={client?.id ?? ''}
            pageRows={pageRows}
            answeredAt={pageQuery.dataUpdatedAt}
            cleared={cleared}
            loading={pageQuery.isFetching}
            names={names}
            admin={admin}
            busy={rule.isPending}
            actions={actions}
          />
        </table>
      </TableResponsive>

      <Pager
        page={page}
        total={pageQuery.data?.total ?? 0}
        capped={pageQuery.data?.capped ?? false}
        rowsOnPage={pageRows.length}
        onPage={setPage}
      />

      {explain ? (
        <ExplainDialog domain={explain.domain} qtype={explain.qtype} seenAt={explain.time} admin={admin} onClose={() => setExplain(null)} />
      ) : null}
    </section>
  );
}
