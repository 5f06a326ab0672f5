import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api } from '../api/api';
import { key } from '../api/keys';
import { namesByAddress } from './querylog/rules';

// Client names by address, for pages that show queries or findings. The list
// is admin-only: read once, not retried, and its success is how such a page
// knows it serves an admin. A client token gets no names (addresses stay).
export function useClientNames(): { admin: boolean; names: Map<string, string> } {
  const clients = useQuery({ queryKey: key('clients'), queryFn: api.clients, retry: false, staleTime: Infinity });
  const names = useMemo(() => namesByAddress(clients.data), [clients.data]);
  return { admin: clients.isSuccess, names };
}
