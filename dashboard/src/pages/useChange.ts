import { useCallback, useState } from 'react';
import { errorText, useMarkStale } from '../api/hooks';
import type { ReadName } from '../api/keys';
import { useNotify } from '../shell/notices';

export interface ChangeOptions<T> {
  // Reads the change makes stale.
  stale?: readonly ReadName[];
  // Success notice, if any.
  success?: string | ((answer: T) => string);
  // Fallback text of the failure notice when the error has none; null shows
  // no notice (the page shows the error itself through onError).
  failure?: string | null;
  onSuccess?: (answer: T) => void;
  onError?: (message: string) => void;
}

// Runs one change of a page: notices, stale reads and an in-flight flag, so
// its buttons can be disabled until it settles. Changes are never retried.
export function useChange() {
  const notify = useNotify();
  const markStale = useMarkStale();
  const [running, setRunning] = useState(0);

  const run = useCallback(
    async <T,>(fn: () => Promise<T>, o: ChangeOptions<T> = {}): Promise<boolean> => {
      setRunning((n) => n + 1);
      try {
        const answer = await fn();
        if (o.stale?.length) markStale(...o.stale);
        if (o.success !== undefined) notify.success(typeof o.success === 'string' ? o.success : o.success(answer));
        o.onSuccess?.(answer);
        return true;
      } catch (e) {
        const message = errorText(e, o.failure ?? '');
        if (o.failure !== null) notify.error(message);
        o.onError?.(message);
        return false;
      } finally {
        setRunning((n) => n - 1);
      }
    },
    [notify, markStale],
  );

  return { busy: running > 0, run, notify };
}
