import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Query } from '../../api/types';
import { QueryRow, type RowActions } from './QueryRow';
import { MAX_ROWS, newerThan, pushLive } from './rules';
import { useLiveStream } from './useLiveStream';

export interface LiveRowsProps {
  active: boolean; // the stream is read
  client: string; // the one client whose queries are read; empty: every client's
  pageRows: Query[];
  answeredAt: number; // when pageRows came: the live rows older than them go
  cleared: number; // bumped to drop the live rows at once
  loading: boolean;
  names: Map<string, string>;
  admin: boolean;
  busy: boolean;
  actions: RowActions;
}

// The table body: live rows in front of the page's rows. The live rows are
// this component's own state, so a stream batch re-renders the body alone,
// not the toolbar and pager around it.
export function LiveRows({ active, client, pageRows, answeredAt, cleared, loading, names, admin, busy, actions }: LiveRowsProps) {
  const [live, setLive] = useState<Query[]>([]);
  // Another client's stream starts afresh too: the rows of the last one are not its.
  useEffect(() => setLive([]), [cleared, client]);
  // A page answer holds the rows that came before it. While the stream runs
  // (a refetch, a resume) the live rows newer than the page's newest stay in
  // front of it, so nothing made meanwhile is lost; otherwise none stay.
  const streaming = useRef(active);
  streaming.current = active;
  useEffect(() => {
    setLive((rows) => (streaming.current ? newerThan(rows, pageRows[0]) : []));
    // Only a new answer merges: pageRows is read as it came with it.
  }, [answeredAt]);

  const onBatch = useCallback((qs: Query[]) => setLive((rows) => pushLive(rows, qs)), []);
  useLiveStream(active, client, onBatch);

  const shown = useMemo(() => live.concat(pageRows).slice(0, MAX_ROWS), [live, pageRows]);

  return (
    <tbody>
      {shown.length === 0 ? (
        <tr>
          <td colSpan={7} className="empty-text">
            {loading ? 'Loading queries…' : 'No queries match your search filter.'}
          </td>
        </tr>
      ) : (
        // Rows are keyed by their place within one page answer: a batch of
        // new rows rewrites the texts of the rows in place instead of making
        // and dropping rows, which a thousand queries a second would do a
        // thousand times; a new answer draws its rows afresh.
        shown.map((q, i) => (
          <QueryRow key={`${answeredAt}-${i}`} q={q} clientName={names.get(q.client) ?? q.client} admin={admin} busy={busy} actions={actions} />
        ))
      )}
    </tbody>
  );
}
