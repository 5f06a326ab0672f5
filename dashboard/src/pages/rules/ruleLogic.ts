// Pure rules of the two rule pages: pattern types, the table's search, the
// scope button's wording, the scope menu's patch bodies and its placement.

export interface RuleRow {
  id: number;
  domain: string;
  kind: string;
  global: boolean;
  clients: string[];
}

export interface NamedClient {
  id: string;
  name: string;
}

export type PatternType = 'Regex' | 'Wildcard' | 'Domain';

export function patternType(pattern: string): PatternType {
  if (pattern.length > 2 && pattern.startsWith('/') && pattern.endsWith('/')) return 'Regex';
  if (pattern.includes('*')) return 'Wildcard';
  return 'Domain';
}

// The search's letters must occur in the pattern in the same order, gaps allowed.
export function matchesInOrder(pattern: string, search: string): boolean {
  const hay = pattern.toLowerCase();
  let at = 0;
  for (const ch of search.toLowerCase()) {
    const found = hay.indexOf(ch, at);
    if (found < 0) return false;
    at = found + ch.length;
  }
  return true;
}

export type ActionFilter = 'all' | 'allow' | 'deny';

export function filterRules(rules: readonly RuleRow[], search: string, action: ActionFilter): RuleRow[] {
  return rules.filter(
    (r) => matchesInOrder(r.domain, search) && (action === 'all' || r.kind.toLowerCase() === action),
  );
}

export function clientName(id: string, clients: readonly NamedClient[]): string {
  return clients.find((c) => c.id === id)?.name ?? id;
}

export interface ScopeLabel {
  text: string;
  title: string;
  warn: boolean;
}

export function scopeLabel(rule: Pick<RuleRow, 'global' | 'clients'>, clients: readonly NamedClient[]): ScopeLabel {
  if (rule.global) {
    return {
      text: 'All clients',
      title: 'Applies to all clients — click to limit to specific clients',
      warn: false,
    };
  }
  if (rule.clients.length === 0) {
    return {
      text: 'No clients',
      title: 'Inactive (no clients selected) — click to pick clients or apply to all',
      warn: true,
    };
  }
  const names = rule.clients.map((id) => clientName(id, clients));
  const more = names.length > 1 ? ` +${names.length - 1}` : '';
  return { text: names[0] + more, title: `Applies to: ${names.join(', ')} — click to edit`, warn: false };
}

export interface ScopePatch {
  global?: boolean;
  add?: string[];
  remove?: string[];
}

// "All clients" from the menu; null when the rule is global already.
export function allClientsPatch(rule: Pick<RuleRow, 'global'>): ScopePatch | null {
  return rule.global ? null : { global: true };
}

export function clientPatch(rule: Pick<RuleRow, 'global' | 'clients'>, id: string): ScopePatch {
  if (rule.global) {
    const others = rule.clients.filter((c) => c !== id);
    const body: ScopePatch = { global: false, add: [id] };
    if (others.length > 0) body.remove = others;
    return body;
  }
  return rule.clients.includes(id) ? { remove: [id] } : { add: [id] };
}

// Entries of the "Limit to clients" section: every known client, then the
// rule's ids that the client list does not hold.
export function menuClients(rule: Pick<RuleRow, 'clients'>, clients: readonly NamedClient[]): NamedClient[] {
  const known = new Set(clients.map((c) => c.id));
  const unknown = rule.clients.filter((id) => !known.has(id)).map((id) => ({ id, name: id }));
  return [...clients, ...unknown];
}

export const MENU_WIDTH = 248;
const MENU_MARGIN = 12;

export function menuHeight(entries: number): number {
  return Math.min(300, 96 + 34 * Math.max(1, entries));
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
}

export interface Placement {
  top: number;
  left: number;
  above: boolean;
}

// Fixed-position coordinates of the menu for a button at `button`.
export function menuPlacement(button: Rect, entries: number, viewWidth: number, viewHeight: number): Placement {
  const height = menuHeight(entries);
  const below = viewHeight - button.bottom;
  const above = below < height && button.top > below;
  const maxLeft = viewWidth - MENU_WIDTH - MENU_MARGIN;
  const left = Math.max(MENU_MARGIN, Math.min(button.left, maxLeft));
  return { top: above ? button.top - height : button.bottom, left, above };
}

export type RuleKind = '' | 'allow' | 'deny';

export interface AddRuleBody {
  domain: string;
  kind: string;
  scope: 'all' | 'clients' | 'self';
  clients?: string[];
}

export function adminAddBody(pattern: string, kind: RuleKind, allClients: boolean, chosen: readonly string[]): AddRuleBody {
  const domain = pattern.trim();
  if (allClients) return { domain, kind, scope: 'all' };
  return { domain, kind, scope: 'clients', clients: [...chosen] };
}

export function canAdd(pattern: string, allClients: boolean, chosen: readonly string[], busy: boolean): boolean {
  return pattern.trim() !== '' && (allClients || chosen.length > 0) && !busy;
}

export function createdText(kind: string, pattern: string): string {
  return `Rule created: ${kind === 'allow' ? 'Allowed' : 'Blocked'} ${pattern.trim()}`;
}
