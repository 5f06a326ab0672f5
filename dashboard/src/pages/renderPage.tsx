// Test helper: renders a page inside the providers the shell gives it.
import type { ReactElement } from 'react';
import { render } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { NoticeProvider } from '../shell/notices';
import { ShellContext, type ShellInfo } from '../shell/context';

export function renderPage(ui: ReactElement, { admin = true, standalone = false } = {}) {
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const shell: ShellInfo = {
    me: { role: admin ? 'admin' : 'client', mode: standalone ? 'standalone' : 'server' },
    admin,
    standalone,
    handedSearch: null,
    inspectInQueryLog: () => {},
    inspectClientQueries: () => {},
    openTokenDialog: () => {},
  };
  return render(
    <QueryClientProvider client={qc}>
      <NoticeProvider>
        <ShellContext.Provider value={shell}>{ui}</ShellContext.Provider>
      </NoticeProvider>
    </QueryClientProvider>,
  );
}
