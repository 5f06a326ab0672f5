// The tabs a caller sees, in order. A tab's label is its identifier.
export type TabId =
  | 'Overview'
  | 'Query log'
  | 'Threat Intel'
  | 'Clients'
  | 'Categories'
  | 'Blocklists'
  | 'Allow & deny'
  | 'Upstream DNS'
  | 'Backup & restore'
  | 'My queries'
  | 'My rules';

const ADMIN_TABS: readonly TabId[] = [
  'Overview',
  'Query log',
  'Threat Intel',
  'Clients',
  'Categories',
  'Blocklists',
  'Allow & deny',
  'Upstream DNS',
  'Backup & restore',
];
const CLIENT_TABS: readonly TabId[] = ['My queries', 'Threat Intel', 'My rules'];

export function tabsFor(admin: boolean, standalone: boolean): TabId[] {
  if (!admin) return [...CLIENT_TABS];
  return ADMIN_TABS.filter((t) => !(standalone && t === 'Clients'));
}

// The selected tab, or the first one when it is not offered.
export function effectiveTab(selected: TabId | null, tabs: readonly TabId[]): TabId {
  return selected && tabs.includes(selected) ? selected : tabs[0]!;
}

export function isQueryLogTab(t: TabId): boolean {
  return t === 'Query log' || t === 'My queries';
}

// Arrow-key movement along the tab bar (wrapping), Home and End.
export function tabAfterKey(key: string, current: number, count: number): number | null {
  switch (key) {
    case 'ArrowRight':
      return (current + 1) % count;
    case 'ArrowLeft':
      return (current - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
