import { describe, expect, it, vi } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { ApiError } from '../../api/client';
import { renderPage } from '../renderPage';
import { ClientsPage } from './ClientsPage';

const client = { id: 'c1', name: 'tv', auto: false, last_seen: 0, ips: ['10.0.0.5'], enrolled: true, revoked: false };
const request = { id: 'ab12cd34', name: '', ip: '10.0.0.9', at: 1_700_000_000 };

function reads(clients = [client], pending = [request]) {
  vi.spyOn(api, 'clients').mockResolvedValue(clients as never);
  vi.spyOn(api, 'pending').mockResolvedValue(pending);
}

// happy-dom has no confirm box: stand in for one that says yes.
function confirmYes() {
  const confirm = vi.fn(() => true);
  Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true });
  return confirm;
}

describe('ClientsPage', () => {
  it.each([
    ['approve', 'Approve', 'approve'],
    ['deny', 'Deny', 'deny'],
  ] as const)("a failed %s shows the daemon's text", async (_n, button, op) => {
    reads();
    vi.spyOn(api, op).mockRejectedValue(new ApiError(404, 'not found'));
    renderPage(<ClientsPage />);
    expect(await screen.findByText('ab12cd34')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: button }));
    expect(await within(screen.getByRole('status')).findByText('not found')).toBeInTheDocument();
  });

  it.each([
    ['revoke', 'Revoke', 'setRevoked'],
    ['remove', 'Remove client tv', 'deleteClient'],
  ] as const)("a failed %s shows the daemon's text", async (_n, button, op) => {
    reads();
    confirmYes();
    vi.spyOn(api, op).mockRejectedValue(new ApiError(403, 'admin token required'));
    renderPage(<ClientsPage />);
    await userEvent.click(await screen.findByRole('button', { name: button }));
    expect(await within(screen.getByRole('status')).findByText('admin token required')).toBeInTheDocument();
  });

  it('sends a rename only for a changed, non-blank name and shows a failure above the table', async () => {
    reads();
    const patch = vi.spyOn(api, 'patchClient').mockRejectedValue(new ApiError(404, 'not found'));
    renderPage(<ClientsPage />);
    const field = await screen.findByLabelText('Name for tv');
    await userEvent.click(field);
    await userEvent.tab();
    await userEvent.clear(field);
    await userEvent.type(field, '   ');
    await userEvent.tab();
    expect(patch).not.toHaveBeenCalled();
    await userEvent.clear(field);
    await userEvent.type(field, 'Living room');
    await userEvent.tab();
    await waitFor(() => expect(patch).toHaveBeenCalledWith('c1', { name: 'Living room' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('not found');
  });

  it('issues a token after confirmation and shows it once', async () => {
    reads([client], []);
    const confirm = confirmYes();
    vi.spyOn(api, 'issueToken').mockResolvedValue({ token: 'wt_0123' });
    renderPage(<ClientsPage />);
    await userEvent.click(await screen.findByRole('button', { name: 'Token…' }));
    expect(confirm).toHaveBeenCalledWith('Create a new token for tv? The current token will stop working.');
    const dialog = await screen.findByRole('dialog', { name: 'New Token for tv' });
    expect(within(dialog).getByLabelText('New token')).toHaveValue('wt_0123');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Close modal' }));
    expect(screen.queryByDisplayValue('wt_0123')).toBeNull();
  });

  it('asks a client without a token only whether to create one', async () => {
    reads([{ ...client, enrolled: false }], []);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    renderPage(<ClientsPage />);
    await userEvent.click(await screen.findByRole('button', { name: 'Token…' }));
    expect(confirm).toHaveBeenCalledWith('Create a token for tv?');
  });

  it('renders names typed by people as text', async () => {
    reads([{ ...client, name: '<script>x()</script>' }], [{ ...request, name: '<i>evil</i>' }]);
    const { container } = renderPage(<ClientsPage />);
    expect(await screen.findByText('<i>evil</i>')).toBeInTheDocument();
    expect(screen.getByLabelText('Name for <script>x()</script>')).toHaveValue('<script>x()</script>');
    expect(container.querySelector('i, script')).toBeNull();
  });
});
