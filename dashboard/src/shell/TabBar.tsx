import { useRef, type KeyboardEvent } from 'react';
import { clsx } from 'clsx';
import {
  Ban, DatabaseBackup, LayoutDashboard, LayoutGrid, ListChecks, Radar, ScrollText, Server, Users,
  type LucideIcon,
} from 'lucide-react';
import { tabAfterKey, type TabId } from './tabs';

const ICONS: Record<TabId, LucideIcon> = {
  Overview: LayoutDashboard,
  'Query log': ScrollText,
  'My queries': ScrollText,
  'Threat Intel': Radar,
  Clients: Users,
  Categories: LayoutGrid,
  Blocklists: ListChecks,
  'Allow & deny': Ban,
  'My rules': Ban,
  'Upstream DNS': Server,
  'Backup & restore': DatabaseBackup,
};

export const tabDomId = (t: TabId) => `tab-${t.replace(/[^a-z]+/gi, '-').toLowerCase()}`;
export const panelDomId = (t: TabId) => `panel-${t.replace(/[^a-z]+/gi, '-').toLowerCase()}`;

// A tablist: one tab in the Tab order, arrow keys move along it.
export function TabBar({ tabs, active, onSelect }: { tabs: TabId[]; active: TabId; onSelect: (t: TabId) => void }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent) => {
    const i = tabs.indexOf(active);
    const next = tabAfterKey(e.key, i, tabs.length);
    if (next === null) return;
    e.preventDefault();
    onSelect(tabs[next]!);
    refs.current[next]?.focus();
  };
  return (
    <nav className="main-nav" aria-label="Sections">
      <div role="tablist" aria-label="Sections" className="nav-tabs" onKeyDown={onKey}>
        {tabs.map((t, i) => {
          const Icon = ICONS[t];
          const selected = t === active;
          return (
            <button
              key={t}
              ref={(el) => {
                refs.current[i] = el;
              }}
              type="button"
              role="tab"
              id={tabDomId(t)}
              aria-selected={selected}
              aria-controls={panelDomId(t)}
              tabIndex={selected ? 0 : -1}
              className={clsx('nav-tab', selected && 'active')}
              onClick={() => onSelect(t)}
            >
              <Icon size={16} className="nav-tab-icon" aria-hidden="true" />
              <span>{t}</span>
            </button>
          );
        })}
      </div>
    </nav>
  );
}
