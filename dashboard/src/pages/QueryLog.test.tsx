import { describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../api/queryClient';
import type { Query } from '../api/types';
import { ShellContext, type ShellInfo } from '../shell/context';
import { NoticeProvider } from '../shell/notices';
import { QueryLog } from './QueryLog';

const row = (domain: string, extra: Partial<Query> = {}): Query => ({
  time: '2026-01-01T10:00:00Z', domain, qtype: 'A', client: '10.0.0.2', blocked: false, cached: false, ms: 2.25, ...extra,
});

function fakeDaemon() {
  const calls: { url: string; init: RequestInit }[] = [];
  const streams: ReadableStreamDefaultController<Uint8Array>[] = [];
  const push = (text: string) => {
    for (const c of streams) c.enqueue(new TextEncoder().encode(text));
  };
  vi.spyOn(window, 'fetch').mockImplementation(async (input, init) => {
    const url = String(input);
    calls.push({ url, init: init ?? {} });
    if (url.startsWith('/api/stream')) {
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(new TextEncoder().encode(': connected\n\n'));
          // Left open: the stream ends when the page leaves live mode.
          streams.push(c);
        },
      });
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
    }
    if (url.startsWith('/api/queries')) {
      const rows = url.includes('search=') ? [row('found.test')] : [row('old.test', { upstream: 'https://dns.example/dns-query' })];
      return new Response(JSON.stringify({ rows, total: rows.length, capped: false }), { status: 200 });
    }
    if (url.startsWith('/api/clients')) return new Response('admin token required\n', { status: 403 });
    return new Response('not found\n', { status: 404 });
  });
  return { calls, push };
}

const shell: ShellInfo = {
  me: { role: 'client', mode: 'server', client: { id: 'c', name: 'c' } },
  admin: false,
  standalone: false,
  handedSearch: null,
  inspectInQueryLog: () => {},
  inspectClientQueries: () => {},
  openTokenDialog: () => {},
};

function mount(info: ShellInfo = shell) {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <NoticeProvider>
        <ShellContext.Provider value={info}>
          <QueryLog />
        </ShellContext.Provider>
      </NoticeProvider>
    </QueryClientProvider>,
  );
}

describe('query log', () => {
  it('streams live rows in front of the page, reading the stream with the Authorization header', async () => {
    window.localStorage.setItem('wardlet-token', 'wt_abc');
    const { calls, push } = fakeDaemon();
    mount();
    await screen.findByText('old.test');
    await waitFor(() => expect(calls.some((c) => c.url.startsWith('/api/stream'))).toBe(true));
    push(`data: ${JSON.stringify(row('new.test', { blocked: true }))}\n\n`);
    expect(await screen.findByText('new.test')).toBeInTheDocument();
    const domains = screen.getAllByRole('row').slice(1).map((r) => within(r).getByRole('code').textContent);
    expect(domains).toEqual(['new.test', 'old.test']);
    const stream = calls.find((c) => c.url.startsWith('/api/stream'))!;
    expect(stream.url).toBe('/api/stream');
    expect(stream.init.headers).toMatchObject({ Authorization: 'Bearer wt_abc' });
    expect(screen.getByText('Streaming Live')).toBeInTheDocument();
    expect(screen.getByText('dns.example (DoH)')).toHaveAttribute('title', 'https://dns.example/dns-query');
    // A client: rules for itself, no purge button.
    expect(screen.queryByTitle('Purge cached record for this host')).toBeNull();
    expect(screen.getByTitle('Allow this domain')).toBeInTheDocument();
  });

  it('new live rows rewrite the rows in place, newest first', async () => {
    const { calls, push } = fakeDaemon();
    mount();
    await screen.findByText('old.test');
    await waitFor(() => expect(calls.some((c) => c.url.startsWith('/api/stream'))).toBe(true));
    const body = () => screen.getAllByRole('row').slice(1);
    push(`data: ${JSON.stringify(row('first.test'))}\n\n`);
    await screen.findByText('first.test');
    const [top, second] = body();
    push(`data: ${JSON.stringify(row('second.test'))}\n\n`);
    await screen.findByText('second.test');
    const rows = body();
    expect(rows.map((r) => within(r).getByRole('code').textContent)).toEqual(['second.test', 'first.test', 'old.test']);
    // The same elements, their texts rewritten: a busy stream makes no rows.
    expect(rows[0]).toBe(top);
    expect(rows[1]).toBe(second);
  });

  it('a search stops the stream and disables the live switch with its title', async () => {
    const { calls } = fakeDaemon();
    mount();
    await screen.findByText('old.test');
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('Search domain or hostname…'), ' found ');
    expect(await screen.findByText('found.test')).toBeInTheDocument();
    expect(calls.some((c) => c.url === '/api/queries?page=1&limit=100&search=found')).toBe(true);
    const toggle = screen.getByRole('button', { name: 'Pause Stream' });
    expect(toggle).toBeDisabled();
    expect(toggle).toHaveAttribute('title', 'Live streaming only runs on page 1 with no filters');
    await waitFor(() => expect(screen.getByText('Snapshot View')).toBeInTheDocument());
  });

  it('a row not from today shows its date beside the time', async () => {
    const old = new Date(Date.now() - 3 * 86_400_000);
    vi.spyOn(window, 'fetch').mockImplementation(async (input) => {
      const url = String(input);
      if (url.startsWith('/api/queries')) {
        const rows = [row('today.test', { time: new Date().toISOString() }), row('old.test', { time: old.toISOString() })];
        return new Response(JSON.stringify({ rows, total: 2, capped: false }), { status: 200 });
      }
      return new Response('admin token required\n', { status: 403 });
    });
    mount();
    const day = old.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    const oldRow = (await screen.findByText('old.test')).closest('tr')!;
    expect(within(oldRow).getAllByRole('cell')[0]).toHaveTextContent(day);
    const todayRow = screen.getByText('today.test').closest('tr')!;
    expect(within(todayRow).getAllByRole('cell')[0]).not.toHaveTextContent(day);
    expect(within(todayRow).getAllByRole('cell')[0]!.textContent).toMatch(/^\d{1,2}:\d{2}:\d{2}/);
  });

  it('resuming the stream reads the first page, so the queries made while paused show', async () => {
    const { calls, push } = fakeDaemon();
    mount();
    await screen.findByText('old.test');
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Pause Stream' }));
    expect(screen.getByText('Snapshot View')).toBeInTheDocument();
    const reads = () => calls.filter((c) => c.url === '/api/queries?page=1&limit=100').length;
    const before = reads();
    vi.mocked(window.fetch).mockClear();
    await user.click(screen.getByRole('button', { name: 'Resume Stream' }));
    await waitFor(() => expect(reads()).toBe(before + 1));
    expect(await screen.findByText('Streaming Live')).toBeInTheDocument();
    await waitFor(() => expect(calls.filter((c) => c.url.startsWith('/api/stream')).length).toBe(2));
    push(`data: ${JSON.stringify(row('after.test', { time: '2026-01-01T10:00:05.123456789Z' }))}\n\n`);
    expect(await screen.findByText('after.test')).toBeInTheDocument();
    expect(screen.getAllByText('after.test')).toHaveLength(1);
  });

  it('a page answer keeps the live rows newer than its newest row', async () => {
    const { newerThan } = await import('./querylog/rules');
    const live = [row('b.test', { time: '2026-01-01T10:00:02.000900Z' }), row('a.test', { time: '2026-01-01T10:00:01.500Z' })];
    expect(newerThan(live, row('p.test', { time: '2026-01-01T10:00:01.500Z' })).map((r) => r.domain)).toEqual(['b.test']);
    expect(newerThan(live, undefined)).toHaveLength(2);
  });

  it('the client chip filters page and stream; removing it drops that client\'s live rows', async () => {
    const { calls, push } = fakeDaemon();
    mount({ ...shell, handedSearch: { text: '', client: { id: 'b0b0b0b0b0b0b0b0', name: 'Phone' }, seq: 1 } });
    await screen.findByText('old.test');
    expect(calls.some((c) => c.url === '/api/queries?page=1&limit=100&client=b0b0b0b0b0b0b0b0')).toBe(true);
    await waitFor(() => expect(calls.some((c) => c.url === '/api/stream?client=b0b0b0b0b0b0b0b0')).toBe(true));
    push(`data: ${JSON.stringify(row('phone.test', { time: '2026-01-01T10:00:09Z' }))}\n\n`);
    expect(await screen.findByText('phone.test')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Remove client filter Phone' }));
    await waitFor(() => expect(screen.queryByText('phone.test')).toBeNull());
    await waitFor(() => expect(calls.filter((c) => c.url === '/api/stream').length).toBe(1));
  });
});
