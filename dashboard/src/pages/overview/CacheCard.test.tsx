import { describe, expect, it, vi } from 'vitest';
import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { renderPage } from '../renderPage';
import { CacheCard } from './CacheCard';

describe('cache card counts', () => {
  it.each([
    [1, '1 cached record', 'This will immediately evict the 1 cached DNS record.'],
    [1234, '1,234 cached records', 'This will immediately evict all 1,234 cached DNS records.'],
    [0, '0 cached records', 'This will immediately evict all 0 cached DNS records.'],
  ])('%i entries', async (entries, badge, text) => {
    vi.spyOn(api, 'cacheInfo').mockResolvedValue({ entries });
    renderPage(<CacheCard />);
    expect(await screen.findByText(badge)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Flush all cache' }));
    const dialog = screen.getByRole('dialog', { name: 'Flush Entire DNS Cache?' });
    expect(within(dialog).getByText(/This will immediately evict/).textContent).toBe(
      `${text} Subsequent queries will query upstream resolvers until the cache warms back up.`,
    );
  });
});
