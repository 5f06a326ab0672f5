import { useState } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import { Database, Eraser, Trash2 } from 'lucide-react';
import { api } from '../../api/api';
import { key } from '../../api/keys';
import { errorText, useMarkStale } from '../../api/hooks';
import { EnterInput } from '../../components/EnterInput';
import { Modal } from '../../components/Modal';
import { formatNumber } from '../../components/ui';
import { PanelHead } from '../../components/PanelHead';
import { useNotify } from '../../shell/notices';
import { FLUSH_PLACE, POLL_MS, purgePlace, removedNotice } from './rules';

export function CacheCard() {
  const notify = useNotify();
  const markStale = useMarkStale();
  const [host, setHost] = useState('');
  const [subdomains, setSubdomains] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const size = useQuery({ queryKey: key('cache'), queryFn: api.cacheInfo, refetchInterval: POLL_MS.cache });

  const purge = useMutation({
    mutationFn: (v: { host: string; subdomains: boolean }) => api.clearHost(v.host, '', v.subdomains),
    onSuccess: (r, v) => {
      notify.success(removedNotice(r?.removed ?? 0, purgePlace(v.host, v.subdomains)));
      setHost('');
      markStale('cache', 'summary');
    },
    onError: (e) => notify.error(errorText(e, 'Failed to clear host')),
  });
  const flush = useMutation({
    mutationFn: api.flushCache,
    onSuccess: (r) => {
      notify.success(removedNotice(r?.removed ?? 0, FLUSH_PLACE));
      markStale('cache', 'summary');
    },
    onError: (e) => notify.error(errorText(e, 'Failed to flush cache')),
    onSettled: () => setConfirming(false),
  });

  const trimmed = host.trim();
  const runPurge = () => {
    if (!trimmed || purge.isPending) return;
    purge.mutate({ host: trimmed, subdomains });
  };

  return (
    <section className="panel cache-card">
      <PanelHead
        title="DNS Resolver Cache"
        subtitle="Inspect and evict in-memory cached responses to force fresh upstream lookups"
      >
        {size.data ? (
          <span className="badge accent">
            <Database size={13} aria-hidden="true" />
            {formatNumber(size.data.entries)} {size.data.entries === 1 ? 'cached record' : 'cached records'}
          </span>
        ) : null}
      </PanelHead>
      <div className="cache-controls">
        <EnterInput
          label="Host to purge"
          placeholder="Host to purge (e.g. example.com)"
          value={host}
          onChange={setHost}
          onEnter={runPurge}
        />
        <label className="checkbox">
          <input type="checkbox" checked={subdomains} onChange={(e) => setSubdomains(e.target.checked)} />
          Include subdomains
        </label>
        <button type="button" className="btn-secondary" disabled={!trimmed || purge.isPending} onClick={runPurge}>
          <Eraser size={15} aria-hidden="true" />
          {purge.isPending ? 'Clearing…' : 'Purge host'}
        </button>
        <button type="button" className="btn-danger" onClick={() => setConfirming(true)}>
          <Trash2 size={15} aria-hidden="true" />
          Flush all cache
        </button>
      </div>
      {confirming ? (
        <Modal
          title="Flush Entire DNS Cache?"
          onClose={() => {
            if (!flush.isPending) setConfirming(false);
          }}
          footer={
            <>
              <button type="button" className="btn-secondary" disabled={flush.isPending} onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" className="btn-danger" disabled={flush.isPending} onClick={() => flush.mutate()} data-autofocus>
                {flush.isPending ? 'Flushing…' : 'Yes, Flush Cache'}
              </button>
            </>
          }
        >
          <p className="modal-text">
            {size.data?.entries === 1 ? (
              <>
                This will immediately evict the <strong>1</strong> cached DNS record.
              </>
            ) : (
              <>
                This will immediately evict all <strong>{formatNumber(size.data?.entries ?? 0)}</strong> cached DNS
                records.
              </>
            )}{' '}
            Subsequent queries will query upstream resolvers until the cache warms back up.
          </p>
        </Modal>
      ) : null}
    </section>
  );
}
