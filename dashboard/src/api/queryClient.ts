import { QueryClient } from '@tanstack/react-query';
import { ApiError } from './client';

// A failed read is tried again up to three times, after 1 s, 2 s and 4 s
// (doubling, capped at 30 s). A 4xx answer is the caller's problem and would
// fail the same way again (and a 401 would ask for the token again): it is
// not retried. Changes are never retried.
export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && error.status >= 400 && error.status < 500) return false;
  return failureCount < 3;
}

export function retryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: shouldRetry,
        retryDelay,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        // Polls keep going while a page is shown, even in a background tab.
        refetchIntervalInBackground: true,
        staleTime: 0,
      },
      mutations: { retry: false },
    },
  });
}
