import '../pages.css';
import { useState, type ComponentType } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import {
  AlertTriangle, Ban, Coins, Dice5, EyeOff, Gamepad2, Heart, Lock, Newspaper, Pill, Play, RefreshCw,
  Shield, ShieldAlert, Users, X, type LucideProps,
} from 'lucide-react';
import { api } from '../../api/api';
import { key } from '../../api/keys';
import { ExternalLink } from '../../components/ui';
import { Switch } from '../../components/Switch';
import { PanelHead } from '../../components/PanelHead';
import { SearchField } from '../../components/SearchField';
import { useShell } from '../../shell/context';
import { useChange } from '../useChange';
import { useKnownClients } from '../useKnownClients';
import { clientName, type NamedClient } from '../rules/ruleLogic';
import {
  activeBadge,
  addClientBody,
  changedNotice,
  feedsText,
  filterCategories,
  groupCategories,
  noMatchText,
  removeClientBody,
  scopeToggleBody,
  statusText,
  type Category,
  type CategoryBody,
} from './categoryLogic';
import { CATEGORY_SOURCES, CREDITS_URL } from './credits';
import { shortCause } from './listError';

const ICONS: Record<string, ComponentType<LucideProps>> = {
  'shield-alert': ShieldAlert,
  lock: Lock,
  coins: Coins,
  'eye-off': EyeOff,
  dice: Dice5,
  ban: Ban,
  pill: Pill,
  heart: Heart,
  newspaper: Newspaper,
  users: Users,
  gamepad: Gamepad2,
  play: Play,
};

const STALE = ['categories', 'summary'] as const;

// The admin tab "Categories".
export function CategoriesPage() {
  const { standalone } = useShell();
  const cats = useQuery({
    queryKey: key('categories'),
    queryFn: () => api.categories() as Promise<Category[]>,
    refetchInterval: 4000,
  });
  const known = useKnownClients(standalone);
  const [filter, setFilter] = useState('');
  const [inFlight, setInFlight] = useState<string | null>(null);
  const refresh = useChange();
  const change = useChange();

  const all = cats.data ?? [];
  const badge = activeBadge(all);
  const shown = filterCategories(all, filter);

  const send = (c: Category, body: CategoryBody) => {
    setInFlight(c.id);
    void change
      .run(() => api.setCategory(c.id, body), {
        stale: STALE,
        success: changedNotice(c.name, body),
        failure: 'Failed to update category',
      })
      .finally(() => setInFlight(null));
  };
  const refreshAll = () =>
    void refresh.run(() => api.refreshCategories(), {
      stale: STALE,
      success: 'Refreshing category feeds in the background',
      failure: 'Failed to trigger category refresh',
    });

  return (
    <section className="panel categories-page">
      <PanelHead
        title="Content Categories"
        subtitle="One-click category blocking kept up to date automatically from curated DNS feeds"
      >
        <div className="panel-actions">
          <span className={clsx('badge', badge.active && 'allow')}>{badge.text}</span>
          <button type="button" className="btn-secondary" disabled={refresh.busy} onClick={refreshAll}>
            <RefreshCw size={15} aria-hidden className={clsx(refresh.busy && 'spin')} /> Update all now
          </button>
        </div>
      </PanelHead>
      <SearchField
        className="category-filter"
        label="Filter categories"
        placeholder="Filter categories (e.g. gambling, adult, social, malware)…"
        value={filter}
        onChange={setFilter}
      />
      {cats.isPending ? (
        <p className="empty-text">Loading categories…</p>
      ) : shown.length === 0 ? (
        <p className="empty-text">{noMatchText(filter)}</p>
      ) : (
        groupCategories(shown).map((g) => (
          <div key={g.title} className="category-group">
            <h3 className="category-group-title">{g.title}</h3>
            <div className="category-grid">
              {g.items.map((c) => (
                <CategoryCard
                  key={c.id}
                  cat={c}
                  clients={known}
                  standalone={standalone}
                  busy={inFlight === c.id}
                  onSend={(body) => send(c, body)}
                />
              ))}
            </div>
          </div>
        ))
      )}
      <p className="hint credits">
        Category feeds are compiled from the MIT-licensed community lists of{' '}
        {CATEGORY_SOURCES.map((s, i) => (
          <span key={s.url}>
            {i > 0 && ' and '}
            <ExternalLink href={s.url}>{s.name}</ExternalLink>
          </span>
        ))}
        ; see the <ExternalLink href={CREDITS_URL}>credits</ExternalLink>.
      </p>
    </section>
  );
}

interface CardProps {
  cat: Category;
  clients: readonly NamedClient[];
  standalone: boolean;
  busy: boolean;
  onSend: (body: CategoryBody) => void;
}

function CategoryCard({ cat: c, clients, standalone, busy, onSend }: CardProps) {
  const Icon = ICONS[c.icon] ?? Shield;
  const addable = clients.filter((k) => !c.clients.includes(k.id));
  return (
    <article className={clsx('category-card', c.enabled && 'enabled')}>
      <div className="category-card-head">
        <span className={clsx('category-icon', c.enabled && 'on')}>
          <Icon size={20} aria-hidden />
        </span>
        <div className="category-text">
          <h4 className="category-name">{c.name}</h4>
          <p className="category-description">{c.description}</p>
        </div>
        <Switch checked={c.enabled} label={`Toggle ${c.name}`} disabled={busy} onChange={(on) => onSend({ enabled: on })} />
      </div>
      <div className="category-card-foot">
        <span className="category-status">{statusText(c)}</span>
        {c.updated > 0 ? (
          <span className="muted">Updated {new Date(c.updated * 1000).toLocaleDateString()}</span>
        ) : (
          <span className="muted" title={c.sources.join('\n')}>
            {feedsText(c.sources)}
          </span>
        )}
      </div>
      {c.enabled && c.error && (
        <p className="category-error" title={c.error}>
          <AlertTriangle size={13} aria-hidden /> {shortCause(c.error)}
        </p>
      )}
      {!standalone && c.enabled && (
        <div className="category-scope">
          {c.global ? (
            <span className="chip">All clients</span>
          ) : c.clients.length === 0 ? (
            <span className="chip chip-warning">No clients selected</span>
          ) : (
            c.clients.map((id) => {
              const name = clientName(id, clients);
              return (
                <span key={id} className="chip">
                  {name}
                  <button
                    type="button"
                    className="chip-remove"
                    aria-label={`Remove ${name} from ${c.name}`}
                    disabled={busy}
                    onClick={() => onSend(removeClientBody(c, id))}
                  >
                    <X size={12} aria-hidden />
                  </button>
                </span>
              );
            })
          )}
          {!c.global && addable.length > 0 && (
            <select
              className="select select-sm"
              aria-label={`Add a client to ${c.name}`}
              value=""
              disabled={busy}
              onChange={(e) => {
                if (e.target.value) onSend(addClientBody(c, e.target.value));
              }}
            >
              <option value="">+ add client</option>
              {addable.map((k) => (
                <option key={k.id} value={k.id}>
                  {k.name}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="btn-link btn-sm" disabled={busy} onClick={() => onSend(scopeToggleBody(c))}>
            {c.global ? 'Limit to clients' : 'Apply to all'}
          </button>
        </div>
      )}
    </article>
  );
}
