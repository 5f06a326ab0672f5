import { describe, expect, it, vi } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import { ApiError } from '../../api/client';
import { renderPage } from '../renderPage';
import { ThreatIntelPage } from './ThreatIntelPage';

const stored = {
  intel: { mode: 'auto-block', threshold: 70, auto_block_threshold: 90, auto_triage: true },
  ai: { provider: 'openai', base_url: 'https://api.openai.com', model: 'gpt-4o-mini', has_api_key: true },
};

function quietReads() {
  vi.spyOn(api, 'intelSummary').mockResolvedValue({ open: 0, auto_blocked: 0, total_24h: 0, affected_clients: 0, mode: 'monitor', ai_provider: 'disabled' });
  vi.spyOn(api, 'intelEvents').mockResolvedValue({ rows: [], total: 0 });
  vi.spyOn(api, 'clients').mockRejectedValue(new ApiError(403, 'admin token required'));
}

async function openSettings() {
  await userEvent.click(screen.getByRole('button', { name: 'Engine & AI Settings' }));
}

describe('Threat Intel settings', () => {
  it('keeps "Save Settings" disabled while the settings have not been read', async () => {
    quietReads();
    vi.spyOn(api, 'intelConfig').mockRejectedValue(new ApiError(500, 'store: disk I/O error'));
    const put = vi.spyOn(api, 'setIntelConfig');
    renderPage(<ThreatIntelPage />);
    await openSettings();
    await waitFor(() => expect(api.intelConfig).toHaveBeenCalled());
    const save = screen.getByRole('button', { name: 'Save Settings' });
    expect(save).toBeDisabled();
    await userEvent.click(save);
    expect(put).not.toHaveBeenCalled();
  });

  it('fills the form from the read and saves without a blank key', async () => {
    quietReads();
    vi.spyOn(api, 'intelConfig').mockResolvedValue(stored);
    const put = vi.spyOn(api, 'setIntelConfig').mockResolvedValue(stored);
    renderPage(<ThreatIntelPage />);
    await openSettings();
    const save = screen.getByRole('button', { name: 'Save Settings' });
    await waitFor(() => expect(save).toBeEnabled());
    expect(screen.getByText('(saved — leave blank to keep)')).toBeInTheDocument();
    await userEvent.click(save);
    await waitFor(() =>
      expect(put).toHaveBeenCalledWith({
        intel: stored.intel,
        ai: { provider: 'openai', base_url: 'https://api.openai.com', model: 'gpt-4o-mini' },
      }),
    );
    expect(await screen.findByText('Threat Intelligence & AI settings saved')).toBeInTheDocument();
    expect(screen.getByText('(saved — leave blank to keep)')).toBeInTheDocument();
  });

  it('shows the settings only to admins', async () => {
    quietReads();
    const read = vi.spyOn(api, 'intelConfig');
    renderPage(<ThreatIntelPage />, { admin: false });
    expect(await screen.findByText('No threat alerts match the current filter. Your DNS traffic looks clean.')).toBeInTheDocument();
    expect(screen.queryByText('Engine & AI Settings')).toBeNull();
    expect(read).not.toHaveBeenCalled();
  });
});
