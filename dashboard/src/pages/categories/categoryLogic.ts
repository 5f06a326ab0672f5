// Pure rules of the Categories page: group order, filtering, the card's
// wording and the bodies of scope changes.

export interface Category {
  id: string;
  name: string;
  description: string;
  group: string;
  icon: string;
  enabled: boolean;
  global: boolean;
  clients: string[];
  count: number;
  updated: number;
  error: string;
  sources: string[];
}

const FIRST_GROUPS = ['Safety & Security', 'Content & Parental Controls', 'Productivity & Focus'];

export function groupOf(c: Pick<Category, 'group'>): string {
  return c.group === '' ? 'Other' : c.group;
}

export interface Group<T> {
  title: string;
  items: T[];
}

export function groupCategories<T extends Pick<Category, 'group'>>(cats: readonly T[]): Group<T>[] {
  const byTitle = new Map<string, T[]>();
  for (const c of cats) {
    const title = groupOf(c);
    const items = byTitle.get(title);
    if (items) items.push(c);
    else byTitle.set(title, [c]);
  }
  const first = FIRST_GROUPS.filter((t) => byTitle.has(t));
  const rest = [...byTitle.keys()].filter((t) => !FIRST_GROUPS.includes(t));
  return [...first, ...rest].map((title) => ({ title, items: byTitle.get(title) ?? [] }));
}

export function filterCategories<T extends Pick<Category, 'name' | 'description' | 'group'>>(cats: readonly T[], text: string): T[] {
  const f = text.trim().toLowerCase();
  if (f === '') return [...cats];
  return cats.filter((c) => [c.name, c.description, c.group].some((s) => s.toLowerCase().includes(f)));
}

export function activeBadge(cats: readonly Pick<Category, 'enabled' | 'count'>[]): { text: string; active: boolean } {
  const on = cats.filter((c) => c.enabled);
  const domains = on.reduce((sum, c) => sum + c.count, 0);
  return { text: `${on.length} active` + (domains > 0 ? ` · ${domains} domains` : ''), active: on.length > 0 };
}

export function statusText(c: Pick<Category, 'enabled' | 'count' | 'error' | 'updated'>): string {
  if (c.enabled && c.count === 0 && c.error === '' && c.updated === 0) return 'Syncing feed…';
  if (c.enabled) return `${c.count} domains`;
  return 'Off';
}

export function feedsText(sources: readonly string[]): string {
  return `${sources.length} ${sources.length === 1 ? 'feed' : 'feeds'}`;
}

export interface CategoryBody {
  enabled: boolean;
  global?: boolean;
  clients?: string[];
}

export function removeClientBody(c: Pick<Category, 'clients'>, id: string): CategoryBody {
  return { enabled: true, global: false, clients: c.clients.filter((x) => x !== id) };
}

export function addClientBody(c: Pick<Category, 'clients'>, id: string): CategoryBody {
  return { enabled: true, global: false, clients: [...c.clients, id] };
}

// "Limit to clients" on a global card, "Apply to all" otherwise.
export function scopeToggleBody(c: Pick<Category, 'global' | 'clients'>): CategoryBody {
  return c.global ? { enabled: true, global: false, clients: [...c.clients] } : { enabled: true, global: true, clients: [] };
}

export function changedNotice(name: string, body: CategoryBody): string {
  if (body.global !== undefined || body.clients !== undefined) return `Updated scope for "${name}"`;
  return body.enabled ? `Enabled "${name}" — syncing blocklist…` : `Disabled "${name}"`;
}

export function noMatchText(filter: string): string {
  return `No categories match "${filter}".`;
}
