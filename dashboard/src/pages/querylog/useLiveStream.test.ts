import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderHook } from '@testing-library/react';
import type { Query } from '../../api/types';
import { LIVE_DRAW_MS } from './rules';
import { useLiveStream } from './useLiveStream';

const q = (domain: string): Query => ({
  time: '2026-01-01T00:00:00Z', domain, qtype: 'A', client: '127.0.0.1', blocked: false, cached: false, ms: 1,
});

// A stream the test writes events into.
function openStream() {
  let ctl!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (ctl = c) });
  vi.spyOn(window, 'fetch').mockResolvedValue(new Response(body, { status: 200 }));
  return (...domains: string[]) =>
    ctl.enqueue(new TextEncoder().encode(domains.map((d) => `data: ${JSON.stringify(q(d))}\n\n`).join('')));
}

describe('live stream batches', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('hands over what came in one frame, then waits for the drawing interval', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const send = openStream();
    const batches: string[][] = [];
    const { unmount } = renderHook(() => useLiveStream(true, '', (qs) => batches.push(qs.map((x) => x.domain))));
    await vi.advanceTimersByTimeAsync(1);

    send('a', 'b');
    await vi.advanceTimersByTimeAsync(20);
    expect(batches).toEqual([['a', 'b']]);

    // Within the interval: kept until it has passed, then in one batch.
    send('c');
    await vi.advanceTimersByTimeAsync(20);
    send('d');
    await vi.advanceTimersByTimeAsync(LIVE_DRAW_MS - 60);
    expect(batches).toEqual([['a', 'b']]);
    await vi.advanceTimersByTimeAsync(LIVE_DRAW_MS);
    expect(batches).toEqual([['a', 'b'], ['c', 'd']]);

    // Leaving live mode drops what was waiting.
    send('e');
    await vi.advanceTimersByTimeAsync(1);
    unmount();
    await vi.advanceTimersByTimeAsync(LIVE_DRAW_MS * 2);
    expect(batches).toEqual([['a', 'b'], ['c', 'd']]);
  });
});
