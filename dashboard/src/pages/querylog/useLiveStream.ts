import { useEffect, useRef } from 'react';
import { transport } from '../../api/api';
import type { Query } from '../../api/types';
import { LIVE_DRAW_MS, MAX_ROWS, reconnectDelay, takeEvents } from './rules';

const STREAM_PATH = '/api/stream';

// Reads the live query stream while active: fetch with the Authorization
// header (the token never goes into the address), reconnecting after a short
// back-off when the stream drops or the daemon answers 429 or 5xx. Other 4xx
// answers end it: they would fail the same way again. Messages are handed
// over in batches, oldest first, in an animation frame at most every
// LIVE_DRAW_MS: a busy network streams a thousand queries a second, and
// redrawing the table for each frame's few would keep the page's main thread
// busy all the time. With a client id only that client's queries come.
export function useLiveStream(active: boolean, client: string, onBatch: (queries: Query[]) => void): void {
  const batch = useRef(onBatch);
  batch.current = onBatch;

  useEffect(() => {
    if (!active) return;
    const abort = new AbortController();
    let failures = 0;
    let timer: number | undefined;
    let drawTimer: number | undefined;
    let frame: number | undefined;
    let pending: Query[] = [];
    let drawnAt = -Infinity;

    const flush = (now: number) => {
      frame = undefined;
      drawnAt = now;
      const ready = pending;
      pending = [];
      if (ready.length) batch.current(ready);
    };
    const queue = (q: Query) => {
      pending.push(q);
      // A hidden tab draws no frames: only the newest rows can ever be shown.
      if (pending.length >= 2 * MAX_ROWS) pending = pending.slice(-MAX_ROWS);
      if (frame !== undefined || drawTimer !== undefined) return;
      const wait = drawnAt + LIVE_DRAW_MS - performance.now();
      if (wait <= 0) {
        frame = requestAnimationFrame(flush);
        return;
      }
      drawTimer = window.setTimeout(() => {
        drawTimer = undefined;
        frame = requestAnimationFrame(flush);
      }, wait);
    };

    const retryLater = () => {
      if (abort.signal.aborted) return;
      timer = window.setTimeout(connect, reconnectDelay(failures));
      failures += 1;
    };

    const connect = async () => {
      try {
        const res = await fetch(client ? `${STREAM_PATH}?client=${encodeURIComponent(client)}` : STREAM_PATH, {
          headers: { Accept: 'text/event-stream', ...transport.headers() },
          signal: abort.signal,
          cache: 'no-store',
        });
        if (!res.ok || !res.body) {
          if (res.status === 429 || res.status >= 500) retryLater();
          return;
        }
        failures = 0;
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          // A stream left behind (live mode ended, another client chosen)
          // hands over nothing more, whatever is still in flight.
          if (done || abort.signal.aborted) break;
          buffer += decoder.decode(value, { stream: true });
          const { data, rest } = takeEvents(buffer);
          buffer = rest;
          for (const d of data) {
            try {
              queue(JSON.parse(d) as Query);
            } catch {
              // A malformed message is skipped; the stream goes on.
            }
          }
        }
        retryLater();
      } catch {
        // Aborted (the page left live mode) or dropped: silent either way.
        retryLater();
      }
    };

    void connect();
    return () => {
      abort.abort();
      if (timer !== undefined) window.clearTimeout(timer);
      if (drawTimer !== undefined) window.clearTimeout(drawTimer);
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [active, client]);
}
