// The Overview page's arithmetic and texts.
import type { ClientRef, ClientStat } from '../../api/types';

export interface Period {
  label: string;
  hours: number;
}

export const PERIODS: readonly Period[] = [
  { label: '1h', hours: 1 },
  { label: '6h', hours: 6 },
  { label: '24h', hours: 24 },
  { label: '7d', hours: 168 },
  { label: '30d', hours: 720 },
];
export const DEFAULT_HOURS = 24;

export const POLL_MS = { summary: 5000, timeline: 30000, top: 15000, clientStats: 15000, cache: 5000 } as const;
// A client list read this recently serves "Inspect client queries" again.
export const CLIENTS_FRESH_MS = 15000;

// A bar's width: the row's share of the first (largest) row, rounded, at least 4 %.
export function barPercent(count: number, first: number): number {
  if (first <= 0) return 4;
  return Math.max(4, Math.round((count / first) * 100));
}

export function oneDecimal(n: number): string {
  return (Number.isFinite(n) ? n : 0).toFixed(1);
}

export function percentOf(part: number, total: number): number {
  return total > 0 ? (part / total) * 100 : 0;
}

// Time axis: hour and minute up to a day, weekday and time up to a week, else month and day.
export function timeAxisLabel(ms: number, hours: number): string {
  const d = new Date(ms);
  const hm = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (hours <= 24) return hm;
  if (hours <= 168) return `${d.toLocaleDateString(undefined, { weekday: 'short' })} ${hm}`;
  return d.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function valueAxisLabel(v: number): string {
  return v >= 1000 ? `${(v / 1000).toFixed(0)}k` : String(v);
}

export type Ranking = 'total' | 'blocked' | 'allowed';

export function rankClients(stats: readonly ClientStat[], by: Ranking): ClientStat[] {
  return stats
    .filter((c) => c[by] > 0)
    .sort((a, b) => b[by] - a[by])
    .slice(0, 10);
}

export function filterDomains<T extends { domain: string }>(rows: readonly T[], filter: string): T[] {
  const f = filter.trim().toLowerCase();
  return f ? rows.filter((r) => r.domain.toLowerCase().includes(f)) : [...rows];
}

// "Removed 3 cached answers from the entire cache." / "... for example.com and its subdomains."
export function removedNotice(removed: number, place: string): string {
  return `Removed ${removed} cached ${removed === 1 ? 'answer' : 'answers'} ${place}.`;
}

export function purgePlace(host: string, subdomains: boolean): string {
  return `for ${host}${subdomains ? ' and its subdomains' : ''}`;
}

export const FLUSH_PLACE = 'from the entire cache';

// Client statistics carry names only: each name that exactly one client holds,
// to that client. An address no client holds (or a name two share) maps to none.
export function clientsByName(clients: readonly ClientRef[] | undefined): Map<string, ClientRef> {
  const out = new Map<string, ClientRef>();
  const shared = new Set<string>();
  for (const c of clients ?? []) {
    if (out.has(c.name)) shared.add(c.name);
    else out.set(c.name, { id: c.id, name: c.name });
  }
  for (const n of shared) out.delete(n);
  return out;
}
