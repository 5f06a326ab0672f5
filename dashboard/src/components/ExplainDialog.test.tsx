import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../api/queryClient';
import type { Explanation } from '../api/types';
import { NoticeProvider } from '../shell/notices';
import { ExplainDialog } from './ExplainDialog';
import { breakageTone, riskTone } from './explain';

const answer: Explanation = {
  domain: 'ads.test', summary: 'An ad server.', vendor: '', category: 'Advertising', risk_level: 'tracker',
  breakage_risk: 'low', breakage_note: 'Safe to block', recommended_action: 'block', confidence: 90, cached: true,
  provider: 'fake',
};

function mount(respond: () => Response, admin = true) {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const fetch = vi.spyOn(window, 'fetch').mockImplementation(async () => respond());
  const onClose = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <NoticeProvider>
        <ExplainDialog domain="ads.test" qtype="AAAA" admin={admin} onClose={onClose} />
      </NoticeProvider>
    </QueryClientProvider>,
  );
  return { fetch, onClose };
}

describe('explanation dialog', () => {
  it('shows the answer and blocks for everyone as an admin', async () => {
    const { fetch, onClose } = mount(() => new Response(JSON.stringify(answer), { status: 200 }));
    expect(screen.getByText('Analyzing domain intelligence…')).toBeInTheDocument();
    expect(await screen.findByText('Risk: TRACKER')).toHaveClass('warning');
    expect(screen.getByText('Vendor: Unknown')).toBeInTheDocument();
    expect(screen.getByText('90% confidence')).toBeInTheDocument();
    expect(screen.getByText('Breakage Risk: LOW')).toBeInTheDocument();
    expect(screen.getByText('Recommended: BLOCK')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Cached · Refresh/ })).toHaveAttribute('title', 'Re-analyze domain with AI');
    expect(fetch.mock.calls[0]![1]!.body).toBe('{"domain":"ads.test","qtype":"AAAA","refresh":false}');

    fetch.mockImplementation(async () => new Response('{"id":1}', { status: 200 }));
    await userEvent.setup().click(screen.getByRole('button', { name: 'Block Domain' }));
    expect(await screen.findByText('Blocked ads.test')).toBeInTheDocument();
    expect(fetch.mock.calls[1]![1]!.body).toBe('{"domain":"ads.test","kind":"deny","scope":"all"}');
    expect(onClose).toHaveBeenCalled();
  });

  it('without a provider shows the daemon text and no rule buttons, and is not retried', async () => {
    const { fetch } = mount(() => new Response('no AI provider configured\n', { status: 503 }), false);
    expect(await screen.findByText('Analysis unavailable')).toBeInTheDocument();
    expect(screen.getByText('no AI provider configured')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Allow' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Block Domain' })).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  const tones: [string, string][] = [['safe', 'allow'], ['malicious', 'block'], ['tracker', 'warning'], ['suspicious', 'warning'], ['unknown', '']];
  for (const [level, want] of tones) it(`risk ${level}`, () => expect(riskTone(level)).toBe(want));
  it('breakage frames', () => {
    expect(breakageTone('high')).toBe('high');
    expect(breakageTone('LOW')).toBe('low');
    expect(breakageTone('medium')).toBe('');
  });
});
