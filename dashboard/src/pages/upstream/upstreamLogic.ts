// Pure rules of the Upstream DNS page: presets, labels and list edits.

export interface Preset {
  label: string;
  value: string;
}

export const PRESETS: readonly Preset[] = [
  { label: 'Cloudflare DoH', value: 'https://cloudflare-dns.com/dns-query' },
  { label: 'Quad9 DoH', value: 'https://dns.quad9.net/dns-query' },
  { label: 'Google DoH', value: 'https://dns.google/dns-query' },
  { label: 'AdGuard DoH', value: 'https://dns.adguard-dns.com/dns-query' },
  { label: 'Cloudflare 1.1.1.1', value: '1.1.1.1:53' },
  { label: 'Quad9 9.9.9.9', value: '9.9.9.9:53' },
  { label: 'Google 8.8.8.8', value: '8.8.8.8:53' },
];

export const ADD_PLACEHOLDER = '1.1.1.1, 9.9.9.9:53 or https://dns.google/dns-query';

export const STALE_NOTICE =
  'The upstream list was changed elsewhere; the current list is shown now. Make your change again.';

export function isEncrypted(entry: string): boolean {
  return entry.startsWith('https://') || entry.startsWith('http://');
}

export function protocolLabel(entry: string): string {
  return isEncrypted(entry) ? 'DoH (Encrypted)' : 'UDP / TCP';
}

// Presets whose exact value the list does not hold yet.
export function offeredPresets(list: readonly string[]): Preset[] {
  return PRESETS.filter((p) => !list.includes(p.value));
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export function showReset(list: readonly string[], defaults: readonly string[]): boolean {
  return defaults.length > 0 && !sameList(list, defaults);
}

export function resetTitle(defaults: readonly string[]): string {
  return `Reset to startup defaults (${defaults.join(', ')})`;
}

// The list with the entry at `from` taken out and put at `to`; null when
// nothing moves.
export function moved(list: readonly string[], from: number, to: number): string[] | null {
  const n = list.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return null;
  const next = [...list];
  const [entry] = next.splice(from, 1);
  next.splice(to, 0, entry as string);
  return next;
}

export type EditOutcome = { kind: 'blank' } | { kind: 'unchanged' } | { kind: 'send'; list: string[]; entry: string };

export function editOutcome(list: readonly string[], index: number, text: string): EditOutcome {
  const entry = text.trim();
  if (entry === '') return { kind: 'blank' };
  if (entry === list[index]) return { kind: 'unchanged' };
  return { kind: 'send', list: list.map((v, i) => (i === index ? entry : v)), entry };
}

export function removeBlocked(list: readonly string[], system: readonly string[]): boolean {
  return list.length === 1 && system.length === 0;
}

export function emptyText(system: readonly string[]): string {
  return (
    'No custom upstream servers configured.' +
    (system.length > 0
      ? ' Queries will use the System DNS servers below.'
      : ' Add at least one upstream DNS server above.')
  );
}
