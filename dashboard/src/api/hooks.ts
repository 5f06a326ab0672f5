import { useCallback } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import type { ReadName } from './keys';

// Marks the named reads stale; the ones on screen fetch again at once, the
// others on their next view.
export function useMarkStale(): (...names: ReadName[]) => void {
  const qc = useQueryClient();
  return useCallback(
    (...names: ReadName[]) => {
      for (const name of names) void qc.invalidateQueries({ queryKey: [name] });
    },
    [qc],
  );
}

// The message to show for a failed change: the daemon's text, else a fallback.
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}
