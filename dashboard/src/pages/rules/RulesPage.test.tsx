import { describe, expect, it, vi } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { ApiError } from '../../api/client';
import { renderPage } from '../renderPage';
import { RulesPage } from './RulesPage';
import { MyRulesPage } from './MyRulesPage';

const rules = [
  { id: 1, domain: 'example.com', kind: 'allow' as const, global: true, clients: [] },
  { id: 2, domain: 'ads.example', kind: 'deny' as const, global: false, clients: ['c1'] },
];

describe('RulesPage', () => {
  it("adds with the kind still on Rule and shows the daemon's refusal", async () => {
    vi.spyOn(api, 'rules').mockResolvedValue(rules);
    vi.spyOn(api, 'clients').mockResolvedValue([]);
    const add = vi.spyOn(api, 'addRule').mockRejectedValue(new ApiError(400, 'choose allow or deny'));
    renderPage(<RulesPage />);
    await userEvent.type(screen.getByLabelText('Pattern'), ' tracker.net {Enter}');
    await waitFor(() => expect(add).toHaveBeenCalledWith({ domain: 'tracker.net', kind: '', scope: 'all' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('choose allow or deny');
    expect(within(screen.getByRole('status')).getByText('choose allow or deny')).toBeInTheDocument();
  });

  it('keeps "Add rule" disabled for selected clients until one is ticked', async () => {
    vi.spyOn(api, 'rules').mockResolvedValue([]);
    vi.spyOn(api, 'clients').mockResolvedValue([{ id: 'c1', name: 'tv' }] as never);
    renderPage(<RulesPage />);
    await userEvent.type(screen.getByLabelText('Pattern'), 'a.com');
    await userEvent.selectOptions(screen.getByLabelText('Rule scope'), 'clients');
    const add = screen.getByRole('button', { name: 'Add rule' });
    expect(add).toBeDisabled();
    await userEvent.click(await screen.findByRole('checkbox', { name: 'tv' }));
    expect(add).toBeEnabled();
  });

  it('counts and filters the table, and shows no scope column in the standalone mode', async () => {
    vi.spyOn(api, 'rules').mockResolvedValue(rules);
    const clients = vi.spyOn(api, 'clients');
    renderPage(<RulesPage />, { standalone: true });
    expect(await screen.findByText('(2 of 2)')).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText('Search domains'), 'exc');
    expect(screen.getByText('(1 of 2)')).toBeInTheDocument();
    expect(screen.queryByText('Applies to')).toBeNull();
    expect(screen.queryByLabelText('Rule scope')).toBeNull();
    expect(clients).not.toHaveBeenCalled();
  });
});

describe('MyRulesPage', () => {
  it('offers no remove on network-wide rules', async () => {
    vi.spyOn(api, 'rules').mockResolvedValue(rules);
    renderPage(<MyRulesPage />, { admin: false });
    const wide = await screen.findByText('Network-wide');
    expect(wide).toHaveAttribute('title', 'Network-wide rule managed by admin');
    expect(screen.getAllByRole('button', { name: 'Remove rule' })).toHaveLength(1);
  });
});
