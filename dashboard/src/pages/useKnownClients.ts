import { useQuery } from '@tanstack/react-query';
import { api } from '../api/api';
import { key } from '../api/keys';
import type { NamedClient } from './rules/ruleLogic';

// The clients a rule or category can be limited to; the standalone app has no such choice.
export function useKnownClients(standalone: boolean): readonly NamedClient[] {
  const clients = useQuery({
    queryKey: key('clients'),
    queryFn: () => api.clients() as Promise<NamedClient[]>,
    enabled: !standalone,
    // Read once per visit; other pages' changes mark it stale.
    staleTime: Infinity,
    refetchOnMount: 'always',
  });
  return clients.data ?? [];
}
