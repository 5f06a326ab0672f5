import { describe, expect, it, vi } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../api/queryClient';
import { NoticeProvider } from './notices';
import { Shell } from './Shell';

type Answer = { status?: number; body?: unknown };

function serve(routes: Record<string, Answer>) {
  const calls: { url: string; init: RequestInit }[] = [];
  vi.spyOn(window, 'fetch').mockImplementation(async (input, init) => {
    const url = String(input);
    calls.push({ url, init: init ?? {} });
    const path = url.replace(/^https?:\/\/[^/]+/, '');
    const a = routes[path] ?? routes[path.split('?')[0]!] ?? { status: 404, body: 'not found' };
    const text = typeof a.body === 'string' ? a.body : a.body === undefined ? '' : JSON.stringify(a.body);
    return new Response(text || null, { status: a.status ?? 200 });
  });
  return calls;
}

function mount() {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <NoticeProvider>
        <Shell initialTheme={{ scheme: 'light', embed: null, fromSystem: true }} />
      </NoticeProvider>
    </QueryClientProvider>,
  );
}

describe('shell', () => {
  it('a client sees its three tabs, its badge and its name, and pauses for itself', async () => {
    const calls = serve({
      '/api/me': { body: { role: 'client', mode: 'server', client: { id: 'c1', name: 'Laptop' } } },
      '/api/blocking?self=1': { body: { enabled: true, until: 0 } },
      '/api/blocking': { status: 204 },
      '/api/clients': { status: 403, body: 'admin token required\n' },
    });
    mount();
    const tabs = await screen.findAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['My queries', 'Threat Intel', 'My rules']);
    expect(screen.getByText('Client Mode')).toBeInTheDocument();
    expect(screen.getByTitle('Client ID: c1')).toHaveTextContent('Laptop');
    expect(await screen.findByText('Protected')).toHaveAttribute('title', 'DNS filtering active');

    const user = userEvent.setup();
    await user.selectOptions(screen.getByLabelText('Pause duration'), '1 hour');
    await user.click(screen.getByTitle('Pause blocking for this device'));
    const put = calls.find((c) => c.init.method === 'PUT');
    expect(put?.init.body).toBe('{"enabled":false,"seconds":3600,"self":true}');
    expect(await screen.findByText('Protection paused (1 hour) for this device')).toBeInTheDocument();
  });

  it('an admin in standalone mode has no Clients tab and moves along the tabs with arrow keys', async () => {
    serve({
      '/api/me': { body: { role: 'admin', mode: 'standalone' } },
      '/api/blocking': { body: { enabled: true, until: 0 } },
    });
    mount();
    const list = await screen.findByRole('tablist');
    const tabs = within(list).getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).not.toContain('Clients');
    expect(screen.getByText('Standalone')).toBeInTheDocument();
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');
    const user = userEvent.setup();
    tabs[0]!.focus();
    await user.keyboard('{ArrowLeft}');
    const last = within(list).getByRole('tab', { name: 'Backup & restore' });
    expect(last).toHaveAttribute('aria-selected', 'true');
    expect(last).toHaveFocus();
  });

  it('the Overview hands a domain to the query log; choosing the tab from the bar clears it', async () => {
    const calls = serve({
      '/api/me': { body: { role: 'admin', mode: 'server' } },
      '/api/blocking': { body: { enabled: true, until: 0 } },
      '/api/top': { body: [{ domain: 'ads.test', count: 4 }] },
      '/api/queries': { body: { rows: [], total: 0, capped: false } },
      '/api/clients': { body: [] },
      '/api/stream': { status: 503 },
    });
    mount();
    const user = userEvent.setup();
    // The Overview draws its panels once its reads answered: slow on a busy machine.
    const inspect = await screen.findAllByRole('button', { name: 'Inspect in Query Log' }, { timeout: 5000 });
    await user.click(inspect[0]!);
    expect(screen.getByRole('tab', { name: 'Query log' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByPlaceholderText('Search domain or hostname…')).toHaveValue('ads.test');
    await screen.findByText('No queries match your search filter.');
    expect(calls.some((c) => c.url === '/api/queries?page=1&limit=100&search=ads.test')).toBe(true);

    await user.click(screen.getByRole('tab', { name: 'Overview' }));
    await user.click(screen.getByRole('tab', { name: 'Query log' }));
    expect(screen.getByPlaceholderText('Search domain or hostname…')).toHaveValue('');
  });

  it('"Inspect client queries" filters the query log by the client, shown as a chip; the stream follows it', async () => {
    const calls = serve({
      '/api/me': { body: { role: 'admin', mode: 'server' } },
      '/api/blocking': { body: { enabled: true, until: 0 } },
      '/api/stats/clients': { body: [{ name: "Bob's Phone", total: 5, blocked: 1, allowed: 4 }, { name: '10.0.0.9', total: 2, blocked: 0, allowed: 2 }] },
      '/api/clients': { body: [{ id: 'b0b0b0b0b0b0b0b0', name: "Bob's Phone", auto: false, last_seen: 0, ips: ['10.0.0.7'], enrolled: true, revoked: false }] },
      '/api/queries': { body: { rows: [{ time: '2026-01-01T10:00:00Z', domain: 'phone.test', qtype: 'A', client: '10.0.0.7', blocked: false, cached: false, ms: 1 }], total: 1, capped: false } },
      '/api/stream': { status: 503 },
    });
    mount();
    const user = userEvent.setup();
    await screen.findByText('10.0.0.9', {}, { timeout: 5000 });
    const inspect = await screen.findAllByRole('button', { name: 'Inspect client queries' });
    expect(inspect).toHaveLength(2);
    // An address no client holds has no client to filter by.
    await user.click(inspect[1]!);
    expect(await screen.findByText('No client is bound to 10.0.0.9')).toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Overview' })).toHaveAttribute('aria-selected', 'true');
    await user.click(inspect[0]!);
    expect(screen.getByRole('tab', { name: 'Query log' })).toHaveAttribute('aria-selected', 'true');
    expect(await screen.findByText('phone.test')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Search domain or hostname…')).toHaveValue('');
    expect(screen.getByRole('button', { name: "Remove client filter Bob's Phone" })).toBeInTheDocument();
    expect(calls.some((c) => c.url === '/api/queries?page=1&limit=100&client=b0b0b0b0b0b0b0b0')).toBe(true);
    expect(calls.some((c) => c.url === '/api/stream?client=b0b0b0b0b0b0b0b0')).toBe(true);
    expect(screen.getByText('Streaming Live')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: "Remove client filter Bob's Phone" }));
    expect(screen.queryByRole('button', { name: "Remove client filter Bob's Phone" })).toBeNull();
    await vi.waitFor(() => expect(calls.some((c) => c.url === '/api/queries?page=1&limit=100')).toBe(true));
  });

  it('a theme message sets the embed theme without storing it; the toggle drops it and stores the scheme', async () => {
    serve({
      '/api/me': { body: { role: 'client', mode: 'server', client: { id: 'c1', name: 'Laptop' } } },
      '/api/blocking?self=1': { body: { enabled: true, until: 0 } },
    });
    mount();
    const root = document.documentElement;
    const toggle = await screen.findByRole('button', { name: 'Toggle color theme' });
    expect(toggle).toHaveAttribute('title', 'Switch to Dark Mode');
    window.localStorage.removeItem('app-theme');
    act(() => {
      window.dispatchEvent(new MessageEvent('message', { data: { type: 'wardlet-theme', theme: 'pink' } }));
    });
    expect(root.hasAttribute('data-embed-theme')).toBe(false);
    act(() => {
      window.dispatchEvent(new MessageEvent('message', { data: { type: 'wardlet-theme', theme: 'sunset' } }));
    });
    expect(root.getAttribute('data-embed-theme')).toBe('sunset');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(window.localStorage.getItem('app-theme')).toBeNull();
    expect(toggle).toHaveAttribute('title', 'Switch to Light Mode');

    await userEvent.setup().click(toggle);
    expect(root.hasAttribute('data-embed-theme')).toBe(false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(window.localStorage.getItem('app-theme')).toBe('light');
  });

  it('a failed identity read offers the token dialog', async () => {
    serve({ '/api/me': { status: 403, body: 'forbidden host\n' } });
    mount();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Configure API Token' }));
    expect(screen.getByText('Unable to connect to Wardlet DNS daemon.')).toBeInTheDocument();
    const dialog = screen.getByRole('dialog', { name: 'API Authentication Token' });
    expect(within(dialog).getByPlaceholderText('Paste token here…')).toHaveFocus();
    expect(within(dialog).queryByText('Clear Token (Sign Out)')).toBeNull();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a 401 asks for the token once, however many reads fail', async () => {
    const prompt = vi.fn(() => null);
    window.prompt = prompt;
    serve({ '/api/me': { status: 401, body: 'unauthorized\n' } });
    mount();
    await screen.findByText('Unable to connect to Wardlet DNS daemon.');
    expect(prompt).toHaveBeenCalledTimes(1);
  });
});
