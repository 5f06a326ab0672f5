import '../pages.css';
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import clsx from 'clsx';
import { Plus, ShieldCheck, Trash2 } from 'lucide-react';
import { api } from '../../api/api';
import { EnterInput } from '../../components/EnterInput';
import { ErrorLine } from '../../components/ErrorLine';
import { ActionsCell, DataTable, TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { SearchField } from '../../components/SearchField';
import { key } from '../../api/keys';
import { useChange } from '../useChange';
import { useKnownClients } from '../useKnownClients';
import { useShell } from '../../shell/context';
import { ScopeMenu } from './ScopeMenu';
import {
  adminAddBody,
  canAdd,
  createdText,
  filterRules,
  patternType,
  type ActionFilter,
  type RuleKind,
  type RuleRow,
  type ScopePatch,
} from './ruleLogic';

const RULE_STALE = ['rules', 'summary'] as const;

export function useRules() {
  return useQuery({ queryKey: key('rules'), queryFn: () => api.rules() as Promise<RuleRow[]>, refetchInterval: 5000 });
}

// The admin tab "Allow & deny".
export function RulesPage() {
  const { standalone } = useShell();
  const rules = useRules();
  const known = useKnownClients(standalone);
  const [pattern, setPattern] = useState('');
  const [kind, setKind] = useState<RuleKind>('');
  const [allClients, setAllClients] = useState(true);
  const [chosen, setChosen] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [action, setAction] = useState<ActionFilter>('all');
  const [barError, setBarError] = useState('');
  const add = useChange();
  const change = useChange();

  const all = standalone || allClients;
  const addable = canAdd(pattern, all, chosen, add.busy);
  const submit = () => {
    if (!addable) return;
    const body = adminAddBody(pattern, kind, all, chosen);
    setBarError('');
    void add.run(() => api.addRule(body as Parameters<typeof api.addRule>[0]), {
      stale: RULE_STALE,
      success: createdText(kind, pattern),
      failure: 'Failed to add rule',
      onSuccess: () => setPattern(''),
      onError: setBarError,
    });
  };
  const patch = (rule: RuleRow, body: ScopePatch) => {
    setBarError('');
    void change.run(() => api.patchRule(rule.id, body), {
      stale: RULE_STALE,
      success: 'Rule scope updated',
      failure: null,
      onError: setBarError,
    });
  };
  const remove = (rule: RuleRow) =>
    void change.run(() => api.deleteRule(rule.id), { stale: RULE_STALE, success: 'Rule deleted', failure: 'Failed to delete rule' });

  const rows = rules.data ?? [];
  const shown = filterRules(rows, search, action);
  const toggleChosen = (id: string) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));

  return (
    <section className="panel rules-page">
      <PanelHead title="Allow & Deny Rules" subtitle="Custom filtering overrides and domain whitelists" />
      <div className="rule-hint">
        <p>An allow rule overrides every blocklist and deny rule. Patterns:</p>
        <ul>
          <li>
            <code>example.com</code> matches the domain and all its subdomains.
          </li>
          <li>
            <code>*.example.com</code> or <code>ads*.example.com</code>: <code>*</code> matches any characters, including
            dots.
          </li>
          <li>
            <code>{'/^(ads|track)[0-9]*\\./'}</code> a regular expression between slashes.
          </li>
        </ul>
      </div>
      <div className="rule-add-bar">
        <PatternInput value={pattern} onChange={setPattern} onEnter={submit} />
        <select className="select" aria-label="Rule kind" value={kind} onChange={(e) => setKind(e.target.value as RuleKind)}>
          <option value="">Rule</option>
          <option value="allow">Allow</option>
          <option value="deny">Deny</option>
        </select>
        {!standalone && (
          <select
            className="select"
            aria-label="Rule scope"
            value={allClients ? 'all' : 'clients'}
            onChange={(e) => setAllClients(e.target.value === 'all')}
          >
            <option value="all">For all clients</option>
            <option value="clients">For selected clients</option>
          </select>
        )}
        <button type="button" className="btn-primary" disabled={!addable} onClick={submit}>
          <Plus size={15} aria-hidden /> Add rule
        </button>
      </div>
      {!standalone && !allClients && (
        <div className="rule-client-chips" role="group" aria-label="Clients for the new rule">
          {known.map((c) => (
            <label key={c.id} className={clsx('chip', chosen.includes(c.id) && 'chip-on')}>
              <input type="checkbox" checked={chosen.includes(c.id)} onChange={() => toggleChosen(c.id)} />
              <span>{c.name}</span>
            </label>
          ))}
        </div>
      )}
      <ErrorLine text={barError} />
      <div className="table-toolbar">
        <h3 className="table-title">
          Custom Rules{' '}
          <span className="muted">
            ({shown.length} of {rows.length})
          </span>
        </h3>
        <div className="table-filters">
          <SearchField label="Search domains" placeholder="Search domains..." value={search} onChange={setSearch} />
          <select className="select" aria-label="Action filter" value={action} onChange={(e) => setAction(e.target.value as ActionFilter)}>
            <option value="all">All Actions</option>
            <option value="allow">Allow</option>
            <option value="deny">Deny</option>
          </select>
        </div>
      </div>
      <DataTable
        head={
          <>
            <th>Pattern</th>
            <th>Type</th>
            <th>Action</th>
            {!standalone && <th>Applies to</th>}
            <th>
              <span className="sr-only">Delete</span>
            </th>
          </>
        }
        columns={standalone ? 4 : 5}
        empty={rows.length === 0 && 'No custom rules yet.'}
      >
        {shown.map((r) => (
          <tr key={r.id}>
            <td className="cell-domain">
              <code>{r.domain}</code>
            </td>
            <td>{patternType(r.domain)}</td>
            <td>
              <KindBadge kind={r.kind} deny="Deny" />
            </td>
            {!standalone && (
              <td>
                <ScopeMenu rule={r} clients={known} onPatch={(body) => patch(r, body)} />
              </td>
            )}
            <ActionsCell>
              <TableIconButton label="Delete rule" disabled={change.busy} onClick={() => remove(r)}>
                <Trash2 size={15} aria-hidden />
              </TableIconButton>
            </ActionsCell>
          </tr>
        ))}
      </DataTable>
    </section>
  );
}

export function PatternInput({ value, onChange, onEnter }: { value: string; onChange: (v: string) => void; onEnter: () => void }) {
  return (
    <EnterInput
      className="text-input rule-pattern"
      type="text"
      label="Pattern"
      placeholder="example.com, *.example.com or /regex/"
      value={value}
      onChange={onChange}
      onEnter={onEnter}
    />
  );
}

export function KindBadge({ kind, deny }: { kind: string; deny: string }) {
  const allow = kind.toLowerCase() === 'allow';
  return (
    <span className={clsx('badge', allow ? 'allow' : 'block')}>
      {allow && <ShieldCheck size={12} aria-hidden />}
      {allow ? 'Allow' : deny}
    </span>
  );
}
