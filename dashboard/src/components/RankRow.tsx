import type { ReactNode } from 'react';
import { clsx } from 'clsx';
import { formatNumber } from './ui';

// One line of a ranking: place, name, the row's own actions, the count and a bar sized against the top entry.
export function RankRow({
  rank,
  name,
  count,
  percent,
  tone,
  children,
}: {
  rank: number;
  name: string;
  count: number;
  percent: number;
  tone: 'allow' | 'block';
  children: ReactNode;
}) {
  return (
    <li className="rank-row">
      <span className="rank-num">{rank}</span>
      <div className="rank-main">
        <div className="rank-line">
          <span className="rank-name" title={name}>
            {name}
          </span>
          <span className="rank-actions">{children}</span>
          <span className="rank-count num">{formatNumber(count)}</span>
        </div>
        <div className={clsx('meter', tone)} aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </div>
      </div>
    </li>
  );
}
