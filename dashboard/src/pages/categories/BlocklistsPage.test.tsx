import { describe, expect, it, vi } from 'vitest';
import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { ApiError } from '../../api/client';
import { renderPage } from '../renderPage';
import { BlocklistsPage } from './BlocklistsPage';

const row = { id: 3, url: 'https://lists.example/hosts.txt', enabled: true, count: 1200, updated: 0, error: '' };

describe('BlocklistsPage', () => {
  it.each([
    ['success', () => Promise.resolve(undefined), 'Triggered update for all blocklists', null],
    ['failure', () => Promise.reject(new ApiError(503, 'list manager not ready')), 'list manager not ready', 'Triggered update for all blocklists'],
  ])('"Update all now" on %s', async (_n, answer, shown, absent) => {
    vi.spyOn(api, 'lists').mockResolvedValue([row] as never);
    vi.spyOn(api, 'refreshLists').mockImplementation(answer);
    renderPage(<BlocklistsPage />);
    await screen.findByText(row.url);
    await userEvent.click(screen.getByRole('button', { name: 'Update all now' }));
    const notices = screen.getByRole('status');
    expect(await within(notices).findByText(shown)).toBeInTheDocument();
    if (absent) expect(within(notices).queryByText(absent)).toBeNull();
  });

  it.each([
    ['switching', (u: ReturnType<typeof userEvent.setup>) => u.click(screen.getByLabelText(`Enable ${row.url}`)), 'toggleList'],
    ['removing', (u: ReturnType<typeof userEvent.setup>) => u.click(screen.getByLabelText('Remove blocklist')), 'deleteList'],
  ] as const)("%s a list that fails shows the daemon's text", async (_n, act, op) => {
    vi.spyOn(api, 'lists').mockResolvedValue([row] as never);
    vi.spyOn(api, op).mockRejectedValue(new ApiError(404, 'not found'));
    renderPage(<BlocklistsPage />);
    await screen.findByText(row.url);
    await act(userEvent.setup());
    expect(await within(screen.getByRole('status')).findByText('not found')).toBeInTheDocument();
  });

  it('renders addresses and errors from the network as text', async () => {
    vi.spyOn(api, 'lists').mockResolvedValue([{ ...row, url: '<img src=x onerror=alert(1)>', error: '<b>bad</b>' }] as never);
    const { container } = renderPage(<BlocklistsPage />);
    expect(await screen.findByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(screen.getByText('<b>bad</b>')).toBeInTheDocument();
    expect(container.querySelector('img, b')).toBeNull();
  });

  it('credits links open in a new tab without handing over this page', async () => {
    vi.spyOn(api, 'lists').mockResolvedValue([]);
    renderPage(<BlocklistsPage />);
    expect(await screen.findByText('No blocklists configured.')).toBeInTheDocument();
    for (const a of screen.getAllByRole('link')) {
      expect(a).toHaveAttribute('target', '_blank');
      expect(a).toHaveAttribute('rel', 'noopener noreferrer');
    }
  });

  it('a failed download reads "Failed" and its short cause, the attempt\'s time and the full error as tooltips', async () => {
    const error = 'Get "https://dl.wardlet.dev/lists/default.txt": Failed to connect to dl.wardlet.dev port 443 after 3 ms: Couldn\'t connect to server';
    const attempted = 1_766_800_000;
    vi.spyOn(api, 'lists').mockResolvedValue([
      { ...row, error, updated: attempted },
      { ...row, id: 4, url: 'https://lists.example/404.txt', error: 'HTTP 404', updated: attempted },
      { ...row, id: 5, url: 'https://lists.example/new.txt' },
    ] as never);
    renderPage(<BlocklistsPage />);
    const failed = await screen.findByText('Failed: cannot connect to dl.wardlet.dev');
    expect(failed).toHaveAttribute('title', `Last attempt: ${new Date(attempted * 1000).toLocaleString()}`);
    expect(screen.getByText('cannot connect to dl.wardlet.dev').closest('.list-error')).toHaveAttribute('title', error);
    expect(screen.getByText('Failed: HTTP 404')).toBeInTheDocument();
    expect(screen.getAllByText('Not downloaded yet')).toHaveLength(1);
    expect(screen.queryByText(new Date(attempted * 1000).toLocaleString())).toBeNull();
  });

  it('adding an address that is already there says so', async () => {
    vi.spyOn(api, 'lists').mockResolvedValue([row] as never);
    const add = vi.spyOn(api, 'addList').mockResolvedValue(undefined);
    renderPage(<BlocklistsPage />);
    await screen.findByText(row.url);
    const user = userEvent.setup();
    const field = screen.getByLabelText('Blocklist address');
    // Pasted: typing two addresses key by key is slow on a busy machine.
    await user.click(field);
    await user.paste('https://LISTS.example/hosts.txt');
    await user.keyboard('{Enter}');
    const notices = screen.getByRole('status');
    expect(await within(notices).findByText('This blocklist source is already in the list')).toBeInTheDocument();
    expect(within(notices).queryByText('Blocklist source added')).toBeNull();
    await user.clear(field);
    await user.paste('https://lists.example/other.txt');
    await user.keyboard('{Enter}');
    expect(await within(notices).findByText('Blocklist source added')).toBeInTheDocument();
    expect(add).toHaveBeenCalledTimes(2);
  });

  it('keeps the actions cell a table cell, its buttons in a box inside it', async () => {
    vi.spyOn(api, 'lists').mockResolvedValue([row] as never);
    const { container } = renderPage(<BlocklistsPage />);
    await screen.findByText(row.url);
    expect(container.querySelector('td.cell-actions')).toBeNull();
    expect(container.querySelector('tbody tr > td:last-child > .cell-actions')).not.toBeNull();
  });
});
