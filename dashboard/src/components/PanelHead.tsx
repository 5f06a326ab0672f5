import type { ReactNode } from 'react';

// A panel's heading: title and one-line description on the left, the panel's own controls on the right.
export function PanelHead({ title, subtitle, children }: { title: ReactNode; subtitle: ReactNode; children?: ReactNode }) {
  return (
    <div className="panel-head">
      <div>
        <h2 className="panel-title">{title}</h2>
        <p className="panel-subtitle">{subtitle}</p>
      </div>
      {children}
    </div>
  );
}
