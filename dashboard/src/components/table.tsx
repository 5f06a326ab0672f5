// The admin tables: a scrolling box, a one-line empty body, and the icon-only row actions.
import type { ReactNode } from 'react';
import { clsx } from 'clsx';
import { TableResponsive } from './ui';

// `empty` replaces the body while it is not false: the page decides when a table counts as empty
// (a filter that hides every row is not the same as having none).
export function DataTable({
  head,
  columns,
  empty,
  children,
}: {
  head: ReactNode;
  columns: number;
  empty: ReactNode | false;
  children: ReactNode;
}) {
  return (
    <TableResponsive>
      <table className="modern-table">
        <thead>
          <tr>{head}</tr>
        </thead>
        <tbody>
          {empty === false ? (
            children
          ) : (
            <tr>
              <td colSpan={columns} className="empty-cell">
                {empty}
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </TableResponsive>
  );
}

// Icon-only, so the label is both what screen readers announce and the hover tip, unless a
// different tip explains why the button is off.
export function TableIconButton({
  label,
  title = label,
  danger = false,
  disabled,
  onClick,
  children,
}: {
  label: string;
  title?: string;
  danger?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={clsx('btn-icon-table', danger && 'danger')}
      title={title}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// A row's buttons in one line. The line is a box inside the cell: the cell
// itself stays a table cell, so it lines up with the rest of its row.
export function ActionsCell({ children }: { children: ReactNode }) {
  return (
    <td>
      <div className="cell-actions">{children}</div>
    </td>
  );
}
