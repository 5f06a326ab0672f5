import { useEffect, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Pause, Play } from 'lucide-react';
import { api } from '../api/api';
import { key } from '../api/keys';
import { errorText } from '../api/hooks';
import { useNotify } from './notices';
import {
  DEFAULT_PAUSE_SECONDS, PAUSE_PRESETS, formatCountdown, pauseNotice, remainingSeconds, resumeNotice,
} from './protection';

export const BLOCKING_POLL_MS = 5000;

// Counts a timed pause down once a second and asks for the state again at 0.
function useCountdown(until: number, active: boolean, onZero: () => void): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const t = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(t);
  }, [active, until]);
  const left = active ? remainingSeconds(until, now) : null;
  useEffect(() => {
    if (left === 0) onZero();
    // onZero is a fresh closure each render; firing once per reaching 0 is the point.
  }, [left === 0]);
  return left;
}

export function Protection({ admin }: { admin: boolean }) {
  const notify = useNotify();
  const qc = useQueryClient();
  const self = !admin;
  const state = useQuery({
    queryKey: key('blocking', self),
    queryFn: () => api.blocking(self),
    refetchInterval: BLOCKING_POLL_MS,
  });
  const [seconds, setSeconds] = useState(DEFAULT_PAUSE_SECONDS);
  const enabled = state.data?.enabled ?? true;
  const until = state.data?.until ?? 0;
  const timed = !enabled && until > 0;
  const left = useCountdown(until, timed, () => void state.refetch());

  const change = useMutation({
    mutationFn: (v: { enabled: boolean; seconds: number }) => api.setBlocking(v.enabled, v.seconds, self),
    onSuccess: (_d, v) => {
      notify.success(v.enabled ? resumeNotice(admin) : pauseNotice(v.seconds, admin));
    },
    onError: (e) => notify.error(errorText(e, 'Failed to toggle protection')),
    onSettled: () => void qc.invalidateQueries({ queryKey: ['blocking'] }),
  });

  const who = admin ? 'everyone' : 'this device';
  return (
    <div className="protection">
      {enabled ? (
        <span className="status-pill protected" title="DNS filtering active">
          <span className="pulse-dot" aria-hidden="true" />
          Protected
        </span>
      ) : (
        <span className="status-pill paused" title="DNS filtering paused">
          <span className="pulse-dot" aria-hidden="true" />
          Paused{left !== null && left > 0 ? ` (${formatCountdown(left)})` : ''}
        </span>
      )}
      {enabled ? (
        <>
          <select
            className="select pause-select"
            aria-label="Pause duration"
            value={seconds}
            onChange={(e) => setSeconds(Number(e.target.value))}
          >
            {PAUSE_PRESETS.map((p) => (
              <option key={p.seconds} value={p.seconds}>
                {p.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="btn-secondary btn-pause"
            title={`Pause blocking for ${who}`}
            disabled={change.isPending}
            onClick={() => change.mutate({ enabled: false, seconds })}
          >
            <Pause size={15} aria-hidden="true" />
            Pause
          </button>
        </>
      ) : (
        <button
          type="button"
          className="btn-resume"
          title={`Resume blocking for ${who}`}
          disabled={change.isPending}
          onClick={() => change.mutate({ enabled: true, seconds: 0 })}
        >
          <Play size={15} aria-hidden="true" />
          Resume Now
        </button>
      )}
    </div>
  );
}
