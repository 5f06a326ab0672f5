import '../pages.css';
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { AlertTriangle, Plus, RefreshCw, Trash2 } from 'lucide-react';
import { api } from '../../api/api';
import { key } from '../../api/keys';
import { EnterInput } from '../../components/EnterInput';
import { ErrorLine } from '../../components/ErrorLine';
import { ActionsCell, DataTable, TableIconButton } from '../../components/table';
import { ExternalLink } from '../../components/ui';
import { PanelHead } from '../../components/PanelHead';
import { useChange } from '../useChange';
import { CREDITS_URL, STARTER_SOURCE } from './credits';
import { hasList, shortCause } from './listError';

export interface ListRow {
  id: number;
  url: string;
  enabled: boolean;
  count: number;
  updated: number;
  error: string;
}

const STALE = ['lists', 'summary'] as const;

// The admin tab "Blocklists".
export function BlocklistsPage() {
  const lists = useQuery({
    queryKey: key('lists'),
    queryFn: () => api.lists() as unknown as Promise<ListRow[]>,
    refetchInterval: 4000,
  });
  const [url, setUrl] = useState('');
  const [error, setError] = useState('');
  const add = useChange();
  const refresh = useChange();
  const change = useChange();
  const addable = url.trim() !== '' && !add.busy;

  const submit = () => {
    if (!addable) return;
    setError('');
    // The daemon answers a list it already has as it answers a new one.
    const known = hasList(lists.data ?? [], url);
    void add.run(() => api.addList(url.trim()), {
      stale: STALE,
      success: known ? 'This blocklist source is already in the list' : 'Blocklist source added',
      failure: 'Failed to add blocklist',
      onSuccess: () => setUrl(''),
      onError: setError,
    });
  };
  const toggle = (l: ListRow, on: boolean) =>
    void change.run(() => api.toggleList(l.id, on), {
      stale: STALE,
      success: `Blocklist ${on ? 'enabled' : 'disabled'}`,
      failure: 'Failed to update blocklist',
    });
  const remove = (l: ListRow) =>
    void change.run(() => api.deleteList(l.id), {
      stale: STALE,
      success: 'Blocklist removed',
      failure: 'Failed to remove blocklist',
    });
  const refreshAll = () =>
    void refresh.run(() => api.refreshLists(), {
      stale: STALE,
      success: 'Triggered update for all blocklists',
      failure: 'Failed to update blocklists',
    });
  const rows = lists.data ?? [];

  return (
    <section className="panel blocklists-page">
      <PanelHead title="Blocklist Subscriptions" subtitle="External hosts lists and ad-blocking rule feeds">
        <button type="button" className="btn-secondary" disabled={refresh.busy} onClick={refreshAll}>
          <RefreshCw size={15} aria-hidden className={clsx(refresh.busy && 'spin')} /> Update all now
        </button>
      </PanelHead>
      <div className="list-add-bar">
        <EnterInput
          type="url"
          label="Blocklist address"
          placeholder="https://example.com/hosts.txt"
          value={url}
          onChange={setUrl}
          onEnter={submit}
        />
        <button type="button" className="btn-primary" disabled={!addable} onClick={submit}>
          <Plus size={15} aria-hidden /> Add blocklist
        </button>
      </div>
      <ErrorLine text={error} />
      <DataTable
        head={
          <>
            <th>On</th>
            <th>Feed Source URL</th>
            <th className="num">Rules</th>
            <th>Last Synchronized</th>
            <th>Actions</th>
          </>
        }
        columns={5}
        empty={rows.length === 0 && 'No blocklists configured.'}
      >
        {rows.map((l) => (
          <tr key={l.id}>
            <td>
              <input
                type="checkbox"
                aria-label={`Enable ${l.url}`}
                checked={l.enabled}
                onChange={(e) => toggle(l, e.target.checked)}
              />
            </td>
            <td className="cell-domain">
              <code>{l.url}</code>
              {l.enabled && l.error && (
                <span className="list-error" title={l.error}>
                  <AlertTriangle size={13} aria-hidden /> {shortCause(l.error)}
                </span>
              )}
            </td>
            <td className="num">{l.count.toLocaleString()}</td>
            <td>
              <SyncState list={l} />
            </td>
            <ActionsCell>
              <TableIconButton label="Remove blocklist" onClick={() => remove(l)}>
                <Trash2 size={15} aria-hidden />
              </TableIconButton>
            </ActionsCell>
          </tr>
        ))}
      </DataTable>
      <p className="hint credits">
        The default and starter blocklist comes from the community project{' '}
        <ExternalLink href={STARTER_SOURCE.url}>{STARTER_SOURCE.name}</ExternalLink>; see the{' '}
        <ExternalLink href={CREDITS_URL}>credits</ExternalLink>.
      </p>
    </section>
  );
}

// "Last Synchronized": the time of the last download, or that it failed (its
// cause, the attempt's time as tooltip), or that none was made yet.
function SyncState({ list: l }: { list: ListRow }) {
  if (l.error) {
    return (
      <span className="list-failed" title={l.updated > 0 ? `Last attempt: ${new Date(l.updated * 1000).toLocaleString()}` : undefined}>
        Failed: {shortCause(l.error)}
      </span>
    );
  }
  return <>{l.updated > 0 ? new Date(l.updated * 1000).toLocaleString() : 'Not downloaded yet'}</>;
}
