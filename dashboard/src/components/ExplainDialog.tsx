// The AI explanation of one domain (opened from the query log and Threat Intel).
// Answers stay cached per domain and type for the life of the page: reopening
// shows the kept answer at once and asks again in the background.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Sparkles } from 'lucide-react';
import { clsx } from 'clsx';
import { api } from '../api/api';
import { key } from '../api/keys';
import { errorText, useMarkStale } from '../api/hooks';
import type { Explanation } from '../api/types';
import { useNotify } from '../shell/notices';
import { Modal } from './Modal';
import { stampText } from './stamp';
import { Spinner } from './ui';
import { breakageTone, riskTone } from './explain';

export interface ExplainDialogProps {
  domain: string;
  qtype: string;
  seenAt?: string | number; // when the row it was opened from happened
  admin: boolean;
  onClose: () => void;
}

export function ExplainDialog({ domain, qtype, seenAt, admin, onClose }: ExplainDialogProps) {
  const notify = useNotify();
  const qc = useQueryClient();
  const markStale = useMarkStale();
  const k = key('explain', domain, qtype);
  const answer = useQuery({
    queryKey: k,
    queryFn: () => api.aiExplain(domain, qtype, false),
    retry: false,
    gcTime: Infinity,
    refetchOnMount: 'always',
  });

  const refresh = useMutation({
    mutationFn: () => api.aiExplain(domain, qtype, true),
    onSuccess: (e) => {
      qc.setQueryData(k, e);
      notify.success('Refreshed AI domain analysis');
    },
    onError: (e) => notify.error(errorText(e, 'Refresh failed')),
  });

  const rule = useMutation({
    mutationFn: (kind: 'allow' | 'deny') => api.addRule({ domain, kind, scope: admin ? 'all' : 'self' }),
    onSuccess: (_r, kind) => {
      notify.success(`${kind === 'allow' ? 'Allowed' : 'Blocked'} ${domain}`);
      markStale('rules', 'summary');
      onClose();
    },
    onError: (e) => notify.error(errorText(e, 'Rule update failed')),
  });

  const e: Explanation | undefined = answer.data;
  return (
    <Modal
      title="AI Domain Intelligence"
      onClose={onClose}
      width={560}
      footer={
        e ? (
          <>
            <button type="button" className="btn-resume" disabled={rule.isPending} onClick={() => rule.mutate('allow')}>
              Allow
            </button>
            <button type="button" className="btn-danger" disabled={rule.isPending} onClick={() => rule.mutate('deny')}>
              Block Domain
            </button>
          </>
        ) : undefined
      }
    >
      <div className="explain-head">
        <code className="explain-domain">{domain}</code>
        <span className="qtype-badge">{qtype}</span>
        {seenAt !== undefined ? (
          <time className="explain-seen muted" dateTime={new Date(seenAt).toISOString()}>
            {stampText(seenAt)}
          </time>
        ) : null}
        <span className="spacer" />
        {e ? (
          <button
            type="button"
            className="btn-secondary"
            title="Re-analyze domain with AI"
            disabled={refresh.isPending}
            onClick={() => refresh.mutate()}
          >
            <Sparkles size={14} aria-hidden="true" />
            {e.cached ? 'Cached · Refresh' : 'Refresh'}
          </button>
        ) : null}
      </div>
      {e ? (
        <div className="explain-body">
          <div className="explain-badges">
            <span className={clsx('badge', riskTone(e.risk_level))}>Risk: {e.risk_level.toUpperCase()}</span>
            {e.category ? <span className="badge">{e.category}</span> : null}
            <span className="badge">Vendor: {e.vendor || 'Unknown'}</span>
            <span className="badge accent">{e.confidence}% confidence</span>
          </div>
          <p className="explain-summary">{e.summary}</p>
          <div className={clsx('breakage-box', breakageTone(e.breakage_risk))}>
            <div className="breakage-line">
              <strong>Breakage Risk: {e.breakage_risk.toUpperCase()}</strong>
              <span>Recommended: {e.recommended_action.toUpperCase()}</span>
            </div>
            <p>{e.breakage_note}</p>
          </div>
          <p className="explain-provider">Provider: {e.provider}</p>
        </div>
      ) : answer.isError && !answer.isFetching ? (
        <div className="explain-error">
          <strong>Analysis unavailable</strong>
          <p>{answer.error instanceof Error ? answer.error.message : ''}</p>
        </div>
      ) : (
        <div className="explain-wait">
          <Spinner />
          <span>Analyzing domain intelligence…</span>
        </div>
      )}
    </Modal>
  );
}
