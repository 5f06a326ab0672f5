// Query keys. The first element names the read; marking a read stale
// invalidates every key that starts with its name (all periods, all pages).
export type ReadName =
  | 'me'
  | 'blocking'
  | 'summary'
  | 'top'
  | 'clientStats'
  | 'timeline'
  | 'queries'
  | 'cache'
  | 'rules'
  | 'clients'
  | 'pending'
  | 'lists'
  | 'categories'
  | 'upstreams'
  | 'intelSummary'
  | 'intelEvents'
  | 'intelConfig'
  | 'explain';

export const key = (name: ReadName, ...rest: unknown[]): readonly unknown[] => [name, ...rest];
