import { useCallback, useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api } from '../api/api';
import { key } from '../api/keys';
import type { ClientRef } from '../api/types';
import { Spinner } from '../components/ui';
import { ShellContext, type ShellInfo } from './context';
import { Header } from './Header';
import { PAGES } from './pages';
import { TabBar, panelDomId, tabDomId } from './TabBar';
import { effectiveTab, isQueryLogTab, tabsFor, type TabId } from './tabs';
import { TokenDialog } from './TokenDialog';
import type { InitialTheme } from './theme';
import { useTheme } from './useTheme';

export function Shell({ initialTheme }: { initialTheme: InitialTheme }) {
  const { theme, toggle } = useTheme(initialTheme);
  const [tokenOpen, setTokenOpen] = useState(false);
  const [selected, setSelected] = useState<TabId | null>(null);
  const [handedSearch, setHandedSearch] = useState<ShellInfo['handedSearch']>(null);
  // Nothing else is read until the identity is known.
  const me = useQuery({ queryKey: key('me'), queryFn: api.me, staleTime: Infinity });

  const admin = me.data?.role === 'admin';
  const standalone = me.data?.mode === 'standalone';
  const tabs = useMemo(() => tabsFor(admin, standalone), [admin, standalone]);
  const active = effectiveTab(selected, tabs);

  const handOver = useCallback(
    (text: string, client: ClientRef | null) => {
      setHandedSearch((prev) => ({ text, client, seq: (prev?.seq ?? 0) + 1 }));
      setSelected(admin ? 'Query log' : 'My queries');
    },
    [admin],
  );
  const inspectInQueryLog = useCallback((search: string) => handOver(search, null), [handOver]);
  const inspectClientQueries = useCallback((client: ClientRef) => handOver('', client), [handOver]);
  const openTokenDialog = useCallback(() => setTokenOpen(true), []);

  const selectFromBar = useCallback((t: TabId) => {
    if (isQueryLogTab(t)) setHandedSearch(null);
    setSelected(t);
  }, []);

  const info = useMemo<ShellInfo | null>(
    () =>
      me.data
        ? { me: me.data, admin, standalone, handedSearch, inspectInQueryLog, inspectClientQueries, openTokenDialog }
        : null,
    [me.data, admin, standalone, handedSearch, inspectInQueryLog, inspectClientQueries, openTokenDialog],
  );

  const tokenDialog = tokenOpen ? <TokenDialog onClose={() => setTokenOpen(false)} /> : null;

  if (!info) {
    return (
      <main className="shell shell-start">
        {me.isError ? (
          <div className="start-screen">
            <p className="start-error">Unable to connect to Wardlet DNS daemon.</p>
            <button type="button" className="btn-primary" onClick={openTokenDialog}>
              Configure API Token
            </button>
          </div>
        ) : (
          <div className="start-screen">
            <Spinner />
            <p>Connecting to Wardlet server…</p>
          </div>
        )}
        {tokenDialog}
      </main>
    );
  }

  const Page = PAGES[active];
  return (
    <ShellContext.Provider value={info}>
      <div className="shell">
        <Header
          me={info.me}
          admin={admin}
          standalone={standalone}
          scheme={theme.scheme}
          onToggleTheme={toggle}
          onTokenSettings={openTokenDialog}
        />
        <TabBar tabs={tabs} active={active} onSelect={selectFromBar} />
        <main>
          <div role="tabpanel" id={panelDomId(active)} aria-labelledby={tabDomId(active)} className="page">
            <Page key={active} />
          </div>
        </main>
        {tokenDialog}
      </div>
    </ShellContext.Provider>
  );
}
