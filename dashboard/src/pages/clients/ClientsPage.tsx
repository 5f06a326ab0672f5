import '../pages.css';
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Check, KeyRound, Trash2, X } from 'lucide-react';
import { api } from '../../api/api';
import { key, type ReadName } from '../../api/keys';
import { ErrorLine } from '../../components/ErrorLine';
import { ActionsCell, DataTable, TableIconButton } from '../../components/table';
import { confirmAction } from '../../components/ui';
import { PanelHead } from '../../components/PanelHead';
import { badgeClass } from '../tone';
import { useChange } from '../useChange';
import { TokenDialog } from './TokenDialog';
import { lastActive, offersRevoke, pendingName, renameTo, tokenQuestion, tokenState, type ClientRow, type PendingRow } from './clientLogic';

const STALE: readonly ReadName[] = ['clients', 'rules'];
const PENDING_STALE: readonly ReadName[] = ['clients', 'rules', 'pending'];

// The admin tab "Clients".
export function ClientsPage() {
  const clients = useQuery({
    queryKey: key('clients'),
    queryFn: () => api.clients() as unknown as Promise<ClientRow[]>,
    refetchInterval: 5000,
  });
  const pending = useQuery({
    queryKey: key('pending'),
    queryFn: () => api.pending() as Promise<PendingRow[]>,
    refetchInterval: 4000,
  });
  const [error, setError] = useState('');
  const [issued, setIssued] = useState<{ name: string; token: string } | null>(null);
  const change = useChange();

  const decide = (p: PendingRow, approve: boolean) =>
    void change.run(() => (approve ? api.approve(p.id) : api.deny(p.id)), {
      stale: PENDING_STALE,
      success: `Enrollment request ${approve ? 'approved' : 'denied'}`,
      failure: 'Enrollment request failed',
    });
  const edit = (c: ClientRow, body: { name: string } | { add_ips: string[] } | { remove_ips: string[] }) => {
    setError('');
    void change.run(() => api.patchClient(c.id, body), {
      stale: STALE,
      success: 'Client updated',
      failure: null,
      onError: setError,
    });
  };
  const issue = (c: ClientRow) => {
    if (!confirmAction(tokenQuestion(c))) return;
    void change.run(() => api.issueToken(c.id), {
      stale: STALE,
      failure: 'Failed to create token',
      onSuccess: (answer) => setIssued({ name: c.name, token: answer.token }),
    });
  };
  const setRevoked = (c: ClientRow, revoked: boolean) => {
    if (revoked && !confirmAction(`Revoke ${c.name}'s access? It will no longer be able to manage its rules.`)) return;
    void change.run(() => api.setRevoked(c.id, revoked), {
      stale: STALE,
      success: 'Client status changed',
      failure: 'Failed to change client status',
    });
  };
  const remove = (c: ClientRow) => {
    if (!confirmAction(`Remove ${c.name}?`)) return;
    void change.run(() => api.deleteClient(c.id), {
      stale: STALE,
      success: 'Client removed',
      failure: 'Failed to remove client',
    });
  };

  const waiting = pending.data ?? [];
  const rows = clients.data ?? [];

  return (
    <section className="panel clients-page">
      <PanelHead
        title="Client Devices"
        subtitle="Network devices discovered via DNS traffic or registered via the Wardlet app"
      />
      {waiting.length > 0 && (
        <div className="pending-box">
          <h3 className="pending-title">Devices Waiting for Approval</h3>
          <ul className="pending-list">
            {waiting.map((p) => (
              <li key={p.id} className="pending-row">
                <strong>{pendingName(p)}</strong>
                <code>{p.ip}</code>
                <span className="muted">{new Date(p.at * 1000).toLocaleString()}</span>
                <span className="row-actions">
                  <button type="button" className="btn-quick-action allow" disabled={change.busy} onClick={() => decide(p, true)}>
                    <Check size={14} aria-hidden /> Approve
                  </button>
                  <button type="button" className="btn-quick-action block" disabled={change.busy} onClick={() => decide(p, false)}>
                    <X size={14} aria-hidden /> Deny
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <ErrorLine text={error} />
      <DataTable
        head={
          <>
            <th>Device Name</th>
            <th>Network IP Addresses</th>
            <th>Access &amp; Token</th>
            <th>Last Active</th>
            <th>Actions</th>
          </>
        }
        columns={5}
        empty={rows.length === 0 && 'No clients yet. They appear as soon as a device queries DNS.'}
      >
        {rows.map((c) => (
          <ClientRowView
            key={`${c.id}\u0000${c.name}`}
            client={c}
            busy={change.busy}
            onEdit={(body) => edit(c, body)}
            onIssue={() => issue(c)}
            onRevoked={(r) => setRevoked(c, r)}
            onRemove={() => remove(c)}
          />
        ))}
      </DataTable>
      {issued && <TokenDialog name={issued.name} token={issued.token} onClose={() => setIssued(null)} />}
    </section>
  );
}

interface RowProps {
  client: ClientRow;
  busy: boolean;
  onEdit: (body: { name: string } | { add_ips: string[] } | { remove_ips: string[] }) => void;
  onIssue: () => void;
  onRevoked: (revoked: boolean) => void;
  onRemove: () => void;
}

function ClientRowView({ client: c, busy, onEdit, onIssue, onRevoked, onRemove }: RowProps) {
  const [name, setName] = useState(c.name);
  const [ip, setIp] = useState('');
  const state = tokenState(c);
  return (
    <tr>
      <td className="cell-client">
        <input
          className="text-input input-inline"
          type="text"
          aria-label={`Name for ${c.name}`}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => {
            const to = renameTo(c.name, name);
            if (to !== null) onEdit({ name: to });
          }}
        />
        {c.auto && <p className="hint-small">Discovered from DNS traffic. Rename to persist.</p>}
      </td>
      <td>
        <div className="ip-chips">
          {c.ips.map((addr) => (
            <span key={addr} className="chip client-pill">
              <code>{addr}</code>
              <button type="button" className="chip-remove" aria-label={`Remove ${addr}`} onClick={() => onEdit({ remove_ips: [addr] })}>
                ×
              </button>
            </span>
          ))}
          <input
            className="text-input input-chip"
            type="text"
            aria-label={`Add an address to ${c.name}`}
            placeholder="+ IP"
            value={ip}
            onChange={(e) => setIp(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && ip !== '') {
                onEdit({ add_ips: [ip] });
                setIp('');
              }
            }}
          />
        </div>
      </td>
      <td>
        <div className="token-cell">
          <span className={badgeClass(state.tone)}>{state.text}</span>
          <button type="button" className="btn-sm btn-secondary" disabled={busy} onClick={onIssue}>
            <KeyRound size={13} aria-hidden /> Token…
          </button>
          {c.revoked && (
            <button type="button" className="btn-sm btn-quick-action allow" disabled={busy} onClick={() => onRevoked(false)}>
              Allow
            </button>
          )}
          {offersRevoke(c) && (
            <button type="button" className="btn-sm btn-danger" disabled={busy} onClick={() => onRevoked(true)}>
              Revoke
            </button>
          )}
        </div>
      </td>
      <td>{lastActive(c.last_seen)}</td>
      <ActionsCell>
        <TableIconButton label={`Remove client ${c.name}`} disabled={busy} onClick={onRemove}>
          <Trash2 size={15} aria-hidden />
        </TableIconButton>
      </ActionsCell>
    </tr>
  );
}
