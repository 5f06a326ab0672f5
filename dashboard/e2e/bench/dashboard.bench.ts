// The dashboard's speed as a user meets it: first-load bytes, how soon a page
// of the query log is drawn after its answer, and the live stream under
// 1,000 queries a second from dnsperf.
import { expect, test } from '@playwright/test';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startDaemon, startFakes, type Running } from '../support/daemon';
import { artifacts } from '../support/paths';
import { probe } from './probe';

const streamSeconds = Number(process.env.WARDLET_BENCH_SECONDS ?? 30);
const streamRate = Number(process.env.WARDLET_BENCH_QPS ?? 1000);

// The bytes the daemon sends for a path to a browser that accepts gzip.
function servedBytes(url: string): Promise<number> {
  return new Promise((resolve, reject) => {
    http
      .get(url, { headers: { 'Accept-Encoding': 'gzip' } }, (res) => {
        let n = 0;
        res.on('data', (c: Buffer) => (n += c.length));
        res.on('end', () => resolve(n));
      })
      .on('error', reject);
  });
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)]! : NaN;
}

// Names a busy network asks: some blocked, most forwarded or cached.
function queryFile(): string {
  const lines: string[] = [];
  for (let i = 0; i < 400; i++) lines.push(`host${i}.example.org A`);
  for (const n of ['ads.example.net', 'tracker.example.net', 'pixel.example.net']) for (let i = 0; i < 40; i++) lines.push(`${n} A`);
  for (let i = 0; i < 100; i++) lines.push(`www.example.org AAAA`);
  const file = path.join(os.tmpdir(), `wardlet-bench-queries-${process.pid}.txt`);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

let fakes: Awaited<ReturnType<typeof startFakes>>;
let daemon: Running;

test.beforeAll(async () => {
  fakes = await startFakes();
  daemon = await startDaemon({ name: 'bench', mode: 'standalone', fakes: fakes.fakes, ai: false });
});

test.afterAll(async () => {
  await daemon?.stop();
  fakes?.stop();
});

test('dashboard', async ({ page }) => {
  const d = daemon.info;
  const figures: Record<string, number> = {};

  // First load: the one script and the one style sheet, as sent.
  const html = await (await fetch(d.url + '/')).text();
  const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]!);
  figures.js_gzip_kb = 0;
  figures.css_gzip_kb = 0;
  for (const a of assets) {
    const kb = (await servedBytes(d.url + a)) / 1024;
    if (a.endsWith('.js')) figures.js_gzip_kb += kb;
    if (a.endsWith('.css')) figures.css_gzip_kb += kb;
  }

  await page.addInitScript(probe);
  await page.addInitScript((t) => localStorage.setItem('wardlet-token', t), d.token);
  await page.goto(d.url + '/');
  await page.getByRole('tab', { name: 'Query log', exact: true }).click();
  await expect(page.locator('tbody tr')).toHaveCount(100);

  // Paging with the stream off: each page is an answer of 100 rows.
  await page.getByRole('button', { name: 'Pause Stream' }).click();
  await page.evaluate(() => ((window as any).__drawn = []));
  for (let i = 0; i < 12; i++) {
    const name = i % 2 === 0 ? 'Next' : 'Previous';
    const before = await page.evaluate(() => (window as any).__drawn.length);
    await page.getByRole('button', { name, exact: true }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__drawn.length)).toBeGreaterThan(before);
  }
  const drawn: number[] = await page.evaluate(() => (window as any).__drawn);
  figures.rows_drawn_ms_median = median(drawn);
  figures.rows_drawn_ms_max = Math.max(...drawn);

  // The live stream under load.
  await page.getByRole('button', { name: 'Resume Stream' }).click();
  await expect(page.getByText('Streaming Live')).toBeVisible();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const m = await cdp.send('Performance.getMetrics');
    return m.metrics.find((x) => x.name === 'JSHeapUsedSize')!.value / 1024 / 1024;
  };
  figures.heap_start_mb = await heap();
  const t0: number = await page.evaluate(() => performance.now());
  const file = queryFile();
  const perf = spawn('dnsperf', ['-s', '127.0.0.1', '-p', String(d.dnsPort), '-d', file, '-Q', String(streamRate), '-l', String(streamSeconds), '-c', '4'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let perfOut = '';
  perf.stdout.on('data', (c) => (perfOut += c));
  await new Promise((r) => perf.once('exit', r));
  fs.rmSync(file);
  const t1: number = await page.evaluate(() => performance.now());
  figures.heap_end_mb = await heap();

  const frames: number[] = await page.evaluate(() => (window as any).__frames);
  const perSecond: number[] = [];
  for (let s = t0 + 1000; s + 1000 <= t1; s += 1000) perSecond.push(frames.filter((f) => f >= s && f < s + 1000).length);
  figures.stream_fps_median = median(perSecond);
  figures.stream_fps_min = Math.min(...perSecond);
  const longTasks: { start: number; duration: number }[] = await page.evaluate(() => (window as any).__longTasks);
  const late = longTasks.filter((l) => l.start >= t0 + 1000 && l.start <= t1);
  figures.long_tasks_after_1s = late.length;
  figures.longest_task_ms = late.length ? Math.max(...late.map((l) => l.duration)) : 0;
  figures.dnsperf_qps = Number(perfOut.match(/Queries per second:\s+([\d.]+)/)?.[1] ?? NaN);
  figures.table_rows = await page.locator('tbody tr').count();
  figures.load_average = os.loadavg()[0]!;

  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'bench-dashboard.json'), JSON.stringify(figures, null, 2));
  expect(figures.table_rows).toBeLessThanOrEqual(100);
});
