import '../pages.css';
import { useState } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { api } from '../../api/api';
import { ErrorLine } from '../../components/ErrorLine';
import { ActionsCell, DataTable, TableIconButton } from '../../components/table';
import { PanelHead } from '../../components/PanelHead';
import { useChange } from '../useChange';
import { KindBadge, PatternInput, useRules } from './RulesPage';
import { createdText, type RuleRow } from './ruleLogic';

const RULE_STALE = ['rules', 'summary'] as const;

// The client tab "My rules": rules of this device, and the network-wide ones.
export function MyRulesPage() {
  const rules = useRules();
  const [pattern, setPattern] = useState('');
  const [kind, setKind] = useState<'deny' | 'allow'>('deny');
  const [error, setError] = useState('');
  const add = useChange();
  const change = useChange();
  const addable = pattern.trim() !== '' && !add.busy;

  const submit = () => {
    if (!addable) return;
    setError('');
    void add.run(() => api.addRule({ domain: pattern.trim(), kind, scope: 'self' }), {
      stale: RULE_STALE,
      success: createdText(kind, pattern),
      failure: 'Failed to add rule',
      onSuccess: () => setPattern(''),
      onError: setError,
    });
  };
  const remove = (r: RuleRow) => {
    setError('');
    void change.run(() => api.deleteRule(r.id), {
      stale: RULE_STALE,
      success: 'Rule removed',
      failure: null,
      onError: setError,
    });
  };
  const rows = rules.data ?? [];

  return (
    <section className="panel rules-page">
      <PanelHead title="My Device Rules" subtitle="Custom filtering rules applied specifically to this device" />
      <p className="rule-hint">
        Rules you add here apply to this device only. Use <code>example.com</code>, <code>*.example.com</code> or{' '}
        <code>/regex/</code>.
      </p>
      <div className="rule-add-bar">
        <PatternInput value={pattern} onChange={setPattern} onEnter={submit} />
        <select className="select" aria-label="Rule kind" value={kind} onChange={(e) => setKind(e.target.value as 'deny' | 'allow')}>
          <option value="deny">Block</option>
          <option value="allow">Allow</option>
        </select>
        <button type="button" className="btn-primary" disabled={!addable} onClick={submit}>
          <Plus size={15} aria-hidden /> Add rule
        </button>
      </div>
      <ErrorLine text={error} />
      <DataTable
        head={
          <>
            <th>Pattern</th>
            <th>Action</th>
            <th>Managed By</th>
            <th>
              <span className="sr-only">Remove</span>
            </th>
          </>
        }
        columns={4}
        empty={rows.length === 0 && 'No rules configured for this device.'}
      >
        {rows.map((r) => (
          <tr key={r.id}>
            <td className="cell-domain">
              <code>{r.domain}</code>
            </td>
            <td>
              <KindBadge kind={r.kind} deny="Block" />
            </td>
            <td>
              {r.global ? (
                <span className="badge" title="Network-wide rule managed by admin">
                  Network-wide
                </span>
              ) : (
                <span className="badge accent" title="Rule managed by this device">
                  This device
                </span>
              )}
            </td>
            <ActionsCell>
              {!r.global && (
                <TableIconButton label="Remove rule" disabled={change.busy} onClick={() => remove(r)}>
                  <Trash2 size={15} aria-hidden />
                </TableIconButton>
              )}
            </ActionsCell>
          </tr>
        ))}
      </DataTable>
    </section>
  );
}
