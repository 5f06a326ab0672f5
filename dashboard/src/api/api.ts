// The operations every page calls, one per daemon request. Reads resolve to the
// parsed answer; changes to the answer or undefined (202/204). Failures throw
// ApiError (see client.ts). Pages use these through react-query (hooks.ts).
import { browserEnv, createTransport, type Transport } from './client';
import type {
  Blocking, Bucket, CacheInfo, Client, ClientStat, DomainCount, Explanation, ListSource, Me, NewRule,
  QueryPage, Removed, Rule, Summary,
} from './types';

const enc = encodeURIComponent;

function qs(params: Record<string, string | number | boolean | undefined>): string {
  const parts = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== '')
    .map(([k, v]) => `${k}=${enc(String(v))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

export type TopStatus = 'all' | 'blocked' | 'allowed';

export interface IntelEventsParams {
  page?: number;
  limit?: number;
  kind?: string;
  status?: string;
  search?: string;
}

export function createApi(t: Transport) {
  const get = <T>(path: string) => t.call<T>('GET', path);
  return {
    summary: (hours = 24) => get<Summary>(`/api/summary?hours=${hours}`),
    top: (status: TopStatus, hours: number) => get<DomainCount[]>(`/api/top?status=${status}&hours=${hours}&limit=10`),
    clientStats: (hours: number) => get<ClientStat[]>(`/api/stats/clients?hours=${hours}&limit=50`),
    timeline: (hours: number) => get<Bucket[]>(`/api/timeline?hours=${hours}`),
    queries: (page: number, search = '', blocked = '', client = '') =>
      get<QueryPage>(
        `/api/queries?page=${page}&limit=100` +
          (search ? `&search=${enc(search)}` : '') +
          (blocked ? `&blocked=${blocked}` : '') +
          (client ? `&client=${enc(client)}` : ''),
      ),
    blocking: (self = false) => get<Blocking>(`/api/blocking${self ? '?self=1' : ''}`),
    setBlocking: (enabled: boolean, seconds = 0, self = false) =>
      t.call<Blocking | undefined>('PUT', '/api/blocking', { enabled, seconds, self }),
    me: () => get<Me>('/api/me'),

    pending: () => get<unknown[]>('/api/enrollments'),
    approve: (id: string) => t.call<unknown>('POST', `/api/enrollments/${enc(id)}/approve`),
    deny: (id: string) => t.call<unknown>('DELETE', `/api/enrollments/${enc(id)}`),
    issueToken: (id: string) => t.call<{ token: string } & Record<string, unknown>>('POST', `/api/clients/${enc(id)}/token`),
    setRevoked: (id: string, revoked: boolean) => t.call<unknown>('PATCH', `/api/clients/${enc(id)}`, { revoked }),

    lists: () => get<ListSource[]>('/api/lists'),
    addList: (url: string) => t.call<unknown>('POST', '/api/lists', { url }),
    toggleList: (id: number | string, enabled: boolean) => t.call<unknown>('PATCH', `/api/lists/${id}`, { enabled }),
    deleteList: (id: number | string) => t.call<unknown>('DELETE', `/api/lists/${id}`),
    refreshLists: () => t.call<unknown>('POST', '/api/lists/refresh'),

    categories: () => get<unknown>('/api/categories'),
    setCategory: (id: string, body: unknown) => t.call<unknown>('PUT', `/api/categories/${enc(id)}`, body),
    refreshCategories: () => t.call<unknown>('POST', '/api/categories/refresh'),

    rules: () => get<Rule[]>('/api/rules'),
    addRule: (body: NewRule) => t.call<unknown>('POST', '/api/rules', body),
    patchRule: (id: number | string, body: unknown) => t.call<unknown>('PATCH', `/api/rules/${id}`, body),
    deleteRule: (id: number | string) => t.call<unknown>('DELETE', `/api/rules/${id}`),

    exportFile: (parts: string[]) => t.download(`/api/export?include=${parts.join(',')}`),
    importDoc: (text: string, dryRun: boolean) =>
      t.call<unknown>('POST', `/api/import${dryRun ? '?dry_run=1' : ''}`, text, true),

    cacheInfo: () => get<CacheInfo>('/api/cache'),
    flushCache: () => t.call<Removed>('POST', '/api/cache/flush'),
    clearHost: (domain: string, type = '', subdomains = false) =>
      t.call<Removed>(
        'DELETE',
        `/api/cache?domain=${enc(domain)}` + (type ? `&type=${enc(type)}` : '') + (subdomains ? '&subdomains=1' : ''),
      ),

    upstreams: () => get<unknown>('/api/upstreams'),
    setUpstreams: (list: string[]) => t.call<unknown>('PUT', '/api/upstreams', { upstreams: list }),
    resetUpstreams: () => t.call<unknown>('POST', '/api/upstreams/reset'),

    clients: () => get<Client[]>('/api/clients'),
    patchClient: (id: string, body: unknown) => t.call<unknown>('PATCH', `/api/clients/${enc(id)}`, body),
    deleteClient: (id: string) => t.call<unknown>('DELETE', `/api/clients/${enc(id)}`),

    intelSummary: (hours = 24) => get<unknown>(`/api/intel/summary?hours=${hours}`),
    intelEvents: (p: IntelEventsParams) =>
      get<unknown>(
        `/api/intel/events` +
          qs({
            page: p.page,
            limit: p.limit,
            kind: p.kind === 'all' ? undefined : p.kind,
            status: p.status === 'all' ? undefined : p.status,
            search: p.search,
          }),
      ),
    intelAction: (id: number | string, action: string) =>
      t.call<unknown>('POST', `/api/intel/events/${id}/action`, { action }),
    intelConfig: () => get<unknown>('/api/intel/config'),
    setIntelConfig: (body: unknown) => t.call<unknown>('PUT', '/api/intel/config', body),
    testAIProvider: (settings?: unknown) => t.call<unknown>('POST', '/api/intel/test', settings ?? {}),
    aiExplain: (domain: string, qtype = 'A', refresh = false) =>
      t.call<Explanation>('POST', '/api/ai/explain', { domain, qtype, refresh }),
    aiDigest: (hours = 24) => t.call<unknown>('POST', `/api/ai/digest?hours=${hours}`),
  };
}

export type Api = ReturnType<typeof createApi>;

export const transport: Transport = createTransport(browserEnv());
export const api: Api = createApi(transport);
