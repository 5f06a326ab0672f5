import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../api/queryClient';
import { NoticeProvider } from './notices';
import { Protection } from './Protection';

afterEach(() => {
  vi.useRealTimers();
});

describe('protection countdown', () => {
  it('counts a one-hour pause down from 60:00 and shows Protected once it has ended', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    const until = Date.now() + 3_600_000;
    let reads = 0;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(window, 'fetch').mockImplementation(async () => {
      reads += 1;
      const body = Date.now() >= until ? { enabled: true, until: 0 } : { enabled: false, until };
      return new Response(JSON.stringify(body), { status: 200 });
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <NoticeProvider>
          <Protection admin />
        </NoticeProvider>
      </QueryClientProvider>,
    );
    expect(await screen.findByText('Paused (60:00)')).toHaveAttribute('title', 'DNS filtering paused');
    expect(screen.getByTitle('Resume blocking for everyone')).toHaveTextContent('Resume Now');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(61_000);
    });
    expect(screen.getByText('Paused (58:59)')).toBeInTheDocument();
    const before = reads;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_540_000);
    });
    expect(reads).toBeGreaterThan(before);
    expect(await screen.findByText('Protected')).toBeInTheDocument();
  });
});
