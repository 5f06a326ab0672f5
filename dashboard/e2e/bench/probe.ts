// Injected before the page's own script: counts animation frames, keeps long
// tasks, and times how long after a query-log answer its rows are drawn.
export function probe() {
  type W = Window & {
    __frames: number[];
    __longTasks: { start: number; duration: number }[];
    __drawn: number[];
  };
  const w = window as unknown as W;
  w.__frames = [];
  w.__longTasks = [];
  w.__drawn = [];
  const frame = (t: number) => {
    w.__frames.push(t);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) w.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });

  // The moment the page's code holds the body of a "/api/queries" answer;
  // the first frame after the table then changed is when its rows are drawn.
  let answeredAt = 0;
  const fetch0 = window.fetch.bind(window);
  window.fetch = async (...args: Parameters<typeof fetch>) => {
    const res = await fetch0(...args);
    const url = new URL(args[0] instanceof Request ? args[0].url : String(args[0]), location.href);
    if (url.pathname !== '/api/queries') return res;
    for (const m of ['text', 'json'] as const) {
      const read = res[m].bind(res);
      (res as any)[m] = async () => {
        const v = await read();
        answeredAt = performance.now();
        return v;
      };
    }
    return res;
  };
  const watch = () => {
    const body = document.querySelector('tbody');
    if (!body) return void setTimeout(watch, 50);
    new MutationObserver(() => {
      if (!answeredAt || body.querySelectorAll('tr').length < 100) return;
      const since = answeredAt;
      answeredAt = 0;
      requestAnimationFrame(() => w.__drawn.push(performance.now() - since));
    }).observe(body, { childList: true, subtree: true, characterData: true });
  };
  document.addEventListener('DOMContentLoaded', watch);
}
