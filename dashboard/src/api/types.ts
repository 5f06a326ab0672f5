// The daemon's answers as the dashboard reads them (keys as the daemon writes them).

export interface Me {
  role: 'admin' | 'client';
  mode: 'standalone' | 'server';
  client?: { id: string; name: string };
}

export interface Blocking {
  enabled?: boolean;
  until?: number; // Unix ms of the end of a timed pause, 0 when none
}

export interface Summary {
  total: number;
  blocked: number;
  cached: number;
  percent_blocked: number;
  blocklist_size: number;
  unique_domains: number;
}

export interface DomainCount {
  domain: string;
  count: number;
}

export interface Bucket {
  t: number;
  total: number;
  blocked: number;
}

export interface ClientStat {
  name: string;
  total: number;
  blocked: number;
  allowed: number;
}

export interface Query {
  time: string; // RFC 3339
  domain: string;
  qtype: string;
  client: string;
  blocked: boolean;
  cached: boolean;
  ms: number;
  upstream?: string;
}

export interface QueryPage {
  rows: Query[];
  total: number;
  capped: boolean;
  page?: number;
  limit?: number;
}

export interface Client {
  id: string;
  name: string;
  auto: boolean;
  last_seen: string;
  ips: string[];
  enrolled: boolean;
  revoked: boolean;
}

export interface Rule {
  id: number;
  domain: string;
  kind: 'allow' | 'deny';
  global: boolean;
  clients: string[];
}

export interface NewRule {
  domain: string;
  kind: 'allow' | 'deny';
  scope?: 'all' | 'self' | string;
  clients?: string[];
}

export interface ListSource {
  id: number;
  url: string;
  enabled: boolean;
  count: number;
  updated: string;
  error: string;
  category?: string;
}

export interface CacheInfo {
  entries: number;
}

export interface Removed {
  removed: number;
}

export interface Explanation {
  domain: string;
  summary: string;
  vendor: string;
  category: string;
  risk_level: string;
  breakage_risk: string;
  breakage_note: string;
  recommended_action: string;
  confidence: number;
  cached: boolean;
  provider: string;
}

// A client named by its id, with the name to show for it.
export interface ClientRef {
  id: string;
  name: string;
}
