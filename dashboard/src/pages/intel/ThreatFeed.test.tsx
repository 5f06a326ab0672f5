import { describe, expect, it, vi } from 'vitest';
import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { api } from '../../api/api';
import type { Client } from '../../api/types';
import { stampText } from '../../components/stamp';
import { renderPage } from '../renderPage';
import { ThreatIntelPage } from './ThreatIntelPage';
import type { ThreatEvent } from './types';

const DAY = 86_400_000;
const finding = (id: number, domain: string, ts: number, client: string): ThreatEvent => ({
  id, ts, domain, client, kind: 'dga', score: 72, action: 'alerted', reasons: [], status: 'open',
});
const phone: Client = { id: 'b0b0b0b0b0b0b0b0', name: "Bob's Phone", auto: false, last_seen: '0', ips: ['10.0.0.7'], enrolled: true, revoked: false };

describe('Threat feed rows', () => {
  it('dates a finding not from today and names its client, the address as tooltip', async () => {
    const old = Date.now() - 4 * DAY;
    const now = Date.now();
    vi.spyOn(api, 'intelSummary').mockResolvedValue({ open: 2, auto_blocked: 0, total_24h: 0, affected_clients: 1, mode: 'monitor', ai_provider: 'disabled' });
    vi.spyOn(api, 'intelEvents').mockResolvedValue({
      rows: [finding(1, 'old.test', old, '10.0.0.7'), finding(2, 'new.test', now, '10.0.0.99')],
      total: 2,
    });
    vi.spyOn(api, 'clients').mockResolvedValue([phone]);
    vi.spyOn(api, 'aiExplain').mockReturnValue(new Promise(() => {}));
    vi.spyOn(api, 'intelConfig').mockReturnValue(new Promise(() => {}));
    renderPage(<ThreatIntelPage />);
    const oldRow = (await screen.findByText('old.test')).closest('tr')!;
    const cells = within(oldRow).getAllByRole('cell');
    const day = new Date(old).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    expect(cells[0]).toHaveTextContent(day);
    expect(cells[0]).toHaveTextContent(stampText(old));
    expect(await within(oldRow).findByText("Bob's Phone")).toHaveAttribute('title', '10.0.0.7');
    const newRow = screen.getByText('new.test').closest('tr')!;
    expect(within(newRow).getAllByRole('cell')[0]).not.toHaveTextContent(day);
    expect(within(newRow).getByText('10.0.0.99')).toHaveAttribute('title', '10.0.0.99');

    // The explanation opened from the old finding carries its date.
    await userEvent.click(within(oldRow).getByRole('button', { name: /Explain/ }));
    expect(within(screen.getByRole('dialog')).getByText(stampText(old))).toBeInTheDocument();
  });
});
