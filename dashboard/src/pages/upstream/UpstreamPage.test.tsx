import { describe, expect, it, vi } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { ApiError } from '../../api/client';
import { renderPage } from '../renderPage';
import { UpstreamPage } from './UpstreamPage';
import { STALE_NOTICE } from './upstreamLogic';

const answer = (upstreams: string[], system: string[] = ['192.168.1.1']) => ({ upstreams, system, defaults: ['1.1.1.1:53'] });

describe('UpstreamPage', () => {
  it('shows the fresh list and a notice instead of sending when the list changed elsewhere', async () => {
    vi.spyOn(api, 'upstreams').mockResolvedValueOnce(answer(['1.1.1.1:53'])).mockResolvedValue(answer(['9.9.9.9:53']));
    const put = vi.spyOn(api, 'setUpstreams');
    renderPage(<UpstreamPage />);
    await screen.findByText('1.1.1.1:53');
    await userEvent.type(screen.getByLabelText('New upstream server'), '8.8.8.8{Enter}');
    expect(await screen.findByText(STALE_NOTICE)).toBeInTheDocument();
    expect(screen.getByText('9.9.9.9:53')).toBeInTheDocument();
    expect(put).not.toHaveBeenCalled();
  });

  it('sends the whole list in its new order when nothing changed meanwhile', async () => {
    vi.spyOn(api, 'upstreams').mockResolvedValue(answer(['1.1.1.1:53', '9.9.9.9:53']));
    const put = vi.spyOn(api, 'setUpstreams').mockResolvedValue(answer(['9.9.9.9:53', '1.1.1.1:53']));
    renderPage(<UpstreamPage />);
    await userEvent.click(await screen.findByLabelText('Move 1.1.1.1:53 down'));
    await waitFor(() => expect(put).toHaveBeenCalledWith(['9.9.9.9:53', '1.1.1.1:53']));
    expect(await screen.findByText('Updated upstream priority order')).toBeInTheDocument();
    expect(screen.getByLabelText('Move 9.9.9.9:53 up')).toBeDisabled();
  });

  it('names the entry as the daemon stored it', async () => {
    vi.spyOn(api, 'upstreams').mockResolvedValue(answer(['9.9.9.9:53']));
    vi.spyOn(api, 'setUpstreams').mockResolvedValue(answer(['9.9.9.9:53', '1.1.1.1:53']));
    renderPage(<UpstreamPage />);
    await screen.findByText('9.9.9.9:53');
    await userEvent.type(screen.getByLabelText('New upstream server'), '1.1.1.1{Enter}');
    expect(await screen.findByText('Added upstream 1.1.1.1:53')).toBeInTheDocument();
  });

  it("shows the daemon's text and keeps the list when a change fails", async () => {
    vi.spyOn(api, 'upstreams').mockResolvedValue(answer(['1.1.1.1:53']));
    vi.spyOn(api, 'setUpstreams').mockRejectedValue(new ApiError(400, 'duplicate upstream "1.1.1.1:53"'));
    renderPage(<UpstreamPage />);
    await screen.findByText('1.1.1.1:53');
    expect(screen.queryByRole('button', { name: 'Cloudflare 1.1.1.1' })).toBeNull();
    await userEvent.type(screen.getByLabelText('New upstream server'), '1.1.1.1:53{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('duplicate upstream "1.1.1.1:53"');
    expect(screen.getAllByText('duplicate upstream "1.1.1.1:53"')).toHaveLength(2);
  });

  it('offers no remove for the last entry without system resolvers, and reset only when it differs', async () => {
    vi.spyOn(api, 'upstreams').mockResolvedValue(answer(['1.1.1.1:53'], []));
    renderPage(<UpstreamPage />);
    const remove = await screen.findByLabelText('Remove 1.1.1.1:53');
    expect(remove).toBeDisabled();
    expect(remove).toHaveAttribute('title', 'At least one upstream is required when no system DNS is detected');
    expect(screen.queryByText('Reset defaults')).toBeNull();
    expect(screen.getByText('No OS system DNS resolvers detected.')).toBeInTheDocument();
  });
});
