import '../pages.css';
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import clsx from 'clsx';
import { ArrowDown, ArrowUp, Check, GripVertical, Lock, Pencil, Plus, RotateCcw, Trash2, X } from 'lucide-react';
import { api } from '../../api/api';
import { EnterInput } from '../../components/EnterInput';
import { ErrorLine } from '../../components/ErrorLine';
import { TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { key } from '../../api/keys';
import { useChange } from '../useChange';
import {
  ADD_PLACEHOLDER,
  editOutcome,
  emptyText,
  isEncrypted,
  moved,
  offeredPresets,
  protocolLabel,
  removeBlocked,
  resetTitle,
  sameList,
  showReset,
  STALE_NOTICE,
} from './upstreamLogic';

export interface UpstreamsResponse {
  upstreams: string[];
  system: string[];
  defaults: string[];
}

const FAILED = 'Failed to update upstream DNS servers';

// The admin tab "Upstream DNS".
export function UpstreamPage() {
  const qc = useQueryClient();
  const read = useQuery({
    queryKey: key('upstreams'),
    queryFn: () => api.upstreams() as Promise<UpstreamsResponse>,
    // Read once per visit, then replaced only by the answers of our changes.
    staleTime: Infinity,
    refetchOnMount: 'always',
  });
  const [entry, setEntry] = useState('');
  const [editing, setEditing] = useState<number | null>(null);
  const [editText, setEditText] = useState('');
  const [dragging, setDragging] = useState<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const [error, setError] = useState('');
  const change = useChange();

  const data = read.data;
  const list = data?.upstreams ?? [];
  const system = data?.system ?? [];
  const defaults = data?.defaults ?? [];
  const busy = change.busy;
  const shown = (answer: UpstreamsResponse) => qc.setQueryData(key('upstreams'), answer);

  // Sends `next` unless someone else changed the list since it was shown:
  // then the fresh list is shown and nothing is sent.
  // success may name what the daemon stored (it writes entries in its own form).
  const send = (next: string[], success: string | ((stored: string[]) => string), after?: () => void) => {
    setError('');
    void change.run(
      async () => {
        const fresh = (await api.upstreams()) as UpstreamsResponse;
        if (!sameList(fresh.upstreams, list)) {
          shown(fresh);
          setEditing(null);
          return null;
        }
        return (await api.setUpstreams(next)) as UpstreamsResponse;
      },
      {
        failure: FAILED,
        onError: setError,
        onSuccess: (answer) => {
          if (answer === null) {
            change.notify.info(STALE_NOTICE);
            return;
          }
          shown(answer);
          qc.invalidateQueries({ queryKey: key('cache') });
          change.notify.success(typeof success === 'string' ? success : success(answer.upstreams));
          after?.();
        },
      },
    );
  };

  const add = (value: string) => {
    const v = value.trim();
    if (v === '' || busy) return;
    send([...list, v], (stored) => `Added upstream ${stored[stored.length - 1] ?? v}`, () => setEntry(''));
  };
  const move = (from: number, to: number) => {
    const next = moved(list, from, to);
    if (!next || busy) return;
    setEditing(null);
    send(next, 'Updated upstream priority order');
  };
  const remove = (i: number) => {
    const v = list[i];
    if (v === undefined) return;
    send(
      list.filter((_, j) => j !== i),
      `Removed upstream ${v}`,
      () => setEditing((e) => (e === i ? null : e)),
    );
  };
  const saveEdit = (i: number) => {
    const o = editOutcome(list, i, editText);
    if (o.kind === 'blank') return;
    if (o.kind === 'unchanged') {
      setEditing(null);
      return;
    }
    send(o.list, `Updated upstream to ${o.entry}`, () => setEditing(null));
  };
  const reset = () => {
    setError('');
    void change.run(() => api.resetUpstreams() as Promise<UpstreamsResponse>, {
      failure: 'Failed to reset upstream DNS servers',
      onError: setError,
      onSuccess: (answer) => {
        shown(answer);
        qc.invalidateQueries({ queryKey: key('cache') });
        setEditing(null);
        change.notify.success('Restored default upstream DNS servers');
      },
    });
  };

  const drop = (to: number) => {
    if (dragging !== null) move(dragging, to);
    setDragging(null);
    setHover(null);
  };

  return (
    <div className="page-stack">
      <section className="panel">
        <PanelHead
          title="Custom Upstream DNS Servers"
          subtitle="Queried first in priority order (#1 primary). Drag rows or use the arrows to reorder."
        >
          {data && showReset(list, defaults) && (
            <button type="button" className="btn-secondary" title={resetTitle(defaults)} disabled={busy} onClick={reset}>
              <RotateCcw size={15} aria-hidden /> Reset defaults
            </button>
          )}
        </PanelHead>
        <div className="upstream-add-bar">
          <EnterInput
            type="text"
            label="New upstream server"
            placeholder={ADD_PLACEHOLDER}
            value={entry}
            onChange={setEntry}
            onEnter={() => add(entry)}
          />
          <button type="button" className="btn-primary" disabled={busy || entry.trim() === ''} onClick={() => add(entry)}>
            <Plus size={15} aria-hidden /> Add server
          </button>
        </div>
        {data && offeredPresets(list).length > 0 && (
          <div className="quick-add">
            <span className="muted">Quick add:</span>
            {offeredPresets(list).map((p) => (
              <button key={p.value} type="button" className="chip chip-button" title={p.value} disabled={busy} onClick={() => add(p.value)}>
                {p.label}
              </button>
            ))}
          </div>
        )}
        <ErrorLine text={error} />
        {!data ? (
          <p className="empty-text">Loading upstream servers…</p>
        ) : list.length === 0 ? (
          <p className="empty-text">{emptyText(system)}</p>
        ) : (
          <ol className="upstream-list">
            {list.map((u, i) => {
              const isEditing = editing === i;
              const blocked = removeBlocked(list, system);
              return (
                <li
                  key={`${i}:${u}`}
                  className={clsx('upstream-row', dragging === i && 'dragging', hover === i && dragging !== i && 'drop-target')}
                  draggable={!isEditing && !busy}
                  onDragStart={(e) => {
                    e.dataTransfer.effectAllowed = 'move';
                    e.dataTransfer.setData('text/plain', String(i));
                    setDragging(i);
                  }}
                  onDragOver={(e) => {
                    if (dragging === null) return;
                    e.preventDefault();
                    setHover(i);
                  }}
                  onDrop={(e) => {
                    e.preventDefault();
                    drop(i);
                  }}
                  onDragEnd={() => {
                    setDragging(null);
                    setHover(null);
                  }}
                >
                  <span className="drag-handle" title="Drag to reorder" aria-hidden>
                    <GripVertical size={16} />
                  </span>
                  <span className={clsx('upstream-rank', i === 0 && 'primary')}>#{i + 1}</span>
                  {isEditing ? (
                    <span className="upstream-edit">
                      <input
                        className="text-input"
                        type="text"
                        aria-label={`Edit ${u}`}
                        autoFocus
                        value={editText}
                        onChange={(e) => setEditText(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') saveEdit(i);
                          if (e.key === 'Escape') setEditing(null);
                        }}
                      />
                      <button
                        type="button"
                        className="btn-primary btn-sm"
                        disabled={busy || editText.trim() === ''}
                        onClick={() => saveEdit(i)}
                      >
                        <Check size={14} aria-hidden /> Save
                      </button>
                      <TableIconButton label="Cancel edit" title="Cancel" onClick={() => setEditing(null)}>
                        <X size={15} aria-hidden />
                      </TableIconButton>
                    </span>
                  ) : (
                    <span className="upstream-entry">
                      <code>{u}</code>
                      {i === 0 && <span className="badge allow">Primary</span>}
                      <span className={clsx('badge', isEncrypted(u) && 'accent')}>{protocolLabel(u)}</span>
                    </span>
                  )}
                  {!isEditing && (
                    <span className="row-actions">
                      <TableIconButton label={`Move ${u} up`} title="Move up" disabled={busy || i === 0} onClick={() => move(i, i - 1)}>
                        <ArrowUp size={15} aria-hidden />
                      </TableIconButton>
                      <TableIconButton
                        label={`Move ${u} down`}
                        title="Move down"
                        disabled={busy || i === list.length - 1}
                        onClick={() => move(i, i + 1)}
                      >
                        <ArrowDown size={15} aria-hidden />
                      </TableIconButton>
                      <TableIconButton
                        label={`Edit ${u}`}
                        title="Edit server"
                        disabled={busy}
                        onClick={() => {
                          setEditing(i);
                          setEditText(u);
                        }}
                      >
                        <Pencil size={15} aria-hidden />
                      </TableIconButton>
                      <TableIconButton
                        label={`Remove ${u}`}
                        title={blocked ? 'At least one upstream is required when no system DNS is detected' : 'Remove server'}
                        danger
                        disabled={busy || blocked}
                        onClick={() => remove(i)}
                      >
                        <Trash2 size={15} aria-hidden />
                      </TableIconButton>
                    </span>
                  )}
                </li>
              );
            })}
          </ol>
        )}
      </section>

      <section className="panel">
        <PanelHead
          title="System DNS Servers"
          subtitle="Auto-detected OS resolvers used automatically as fallback when custom upstreams fail or return no answer (e.g., local or office network hosts)"
        >
          <span className="badge">Read-only</span>
        </PanelHead>
        {system.length === 0 ? (
          <p className="empty-text">No OS system DNS resolvers detected.</p>
        ) : (
          <ol className="upstream-list">
            {system.map((s, i) => (
              <li key={`${i}:${s}`} className="upstream-row system">
                <span className="upstream-rank">S{i + 1}</span>
                <span className="upstream-entry">
                  <code>{s}</code>
                  <span className="badge">System Fallback</span>
                </span>
                <span className="row-actions" title="Managed by operating system">
                  <Lock size={14} aria-label="Managed by operating system" />
                </span>
              </li>
            ))}
          </ol>
        )}
      </section>
    </div>
  );
}
