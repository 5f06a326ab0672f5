// The query log's pure rules.
import type { Query } from '../../api/types';

export const MAX_ROWS = 100;
export const SEARCH_DELAY_MS = 300;
// The live rows are put in at most this often (ms).
export const LIVE_DRAW_MS = 100;

export type ResultFilter = '' | '1' | '0';

export const RESULT_FILTERS: [ResultFilter, string][] = [
  ['', 'All Results'],
  ['1', 'Blocked Only'],
  ['0', 'Allowed Only'],
];

export function liveActive(on: boolean, page: number, search: string, filter: ResultFilter): boolean {
  return on && page === 1 && !search && !filter;
}

// A DNS-over-HTTPS upstream shows its host and " (DoH)"; anything else as it is.
export function upstreamLabel(upstream: string): string {
  if (!upstream.startsWith('https://') && !upstream.startsWith('http://')) return upstream;
  try {
    const host = new URL(upstream).host;
    return host ? `${host} (DoH)` : upstream;
  } catch {
    return upstream;
  }
}

export function latencyText(ms: number): string {
  return `${(Number.isFinite(ms) ? ms : 0).toFixed(1)} ms`;
}

export function ruleNotice(kind: 'allow' | 'deny', domain: string): string {
  return `Rule added: ${kind === 'deny' ? 'Blocked' : 'Allowed'} ${domain}`;
}

export function purgeNotice(removed: number, domain: string): string {
  return `Purged ${removed} cached ${removed === 1 ? 'record' : 'records'} for ${domain}`;
}

// address -> client name, from the client list.
export function namesByAddress(clients: readonly { name: string; ips: string[] | null }[] | undefined): Map<string, string> {
  const m = new Map<string, string>();
  for (const c of clients ?? []) for (const ip of c.ips ?? []) m.set(ip, c.name);
  return m;
}

// New messages (oldest first) go in front of the live rows; the newest 100 stay.
export function pushLive(rows: readonly Query[], arrived: readonly Query[]): Query[] {
  const next = arrived.slice(-MAX_ROWS).reverse();
  return next.concat(rows.slice(0, MAX_ROWS - next.length));
}

// The live rows after the page's newest row (none: all of them). Streamed
// times carry finer than milliseconds, page times whole milliseconds.
export function newerThan(rows: readonly Query[], newest: Query | undefined): Query[] {
  if (!newest) return [...rows];
  const after = Date.parse(newest.time);
  return rows.filter((r) => Math.floor(Date.parse(r.time)) > after);
}

// Server-sent events: complete events out of the buffered text, and the rest.
export function takeEvents(buffer: string): { data: string[]; rest: string } {
  const data: string[] = [];
  const text = buffer.replace(/\r\n?/g, '\n');
  let start = 0;
  for (;;) {
    const end = text.indexOf('\n\n', start);
    if (end < 0) break;
    const lines = text.slice(start, end).split('\n');
    const payload = lines.filter((l) => l.startsWith('data:')).map((l) => l.slice(l.startsWith('data: ') ? 6 : 5));
    if (payload.length) data.push(payload.join('\n'));
    start = end + 2;
  }
  return { data, rest: text.slice(start) };
}

// Reconnection delay after the n-th failure in a row (0 = first): short, doubling, capped.
export function reconnectDelay(failures: number): number {
  return Math.min(500 * 2 ** failures, 10_000);
}
