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
// Extra style rules laid over the page, to try a layout change without a
// rebuild (e.g. WARDLET_BENCH_CSS='.modern-table{table-layout:fixed}').
const extraCSS = process.env.WARDLET_BENCH_CSS ?? '';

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

// dnsperf at the given rate for the given time through the daemon's listener.
async function dnsperf(port: number, qps: number, seconds: number): Promise<number> {
  const file = queryFile();
  const perf = spawn('dnsperf', ['-s', '127.0.0.1', '-p', String(port), '-d', file, '-Q', String(qps), '-l', String(seconds), '-c', '4'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  perf.stdout.on('data', (c) => (out += c));
  await new Promise((r) => perf.once('exit', r));
  fs.rmSync(file);
  return Number(out.match(/Queries per second:\s+([\d.]+)/)?.[1] ?? NaN);
}

// Frames in each whole second of [from, to).
function framesPerSecond(frames: number[], from: number, to: number): number[] {
  const out: number[] = [];
  for (let s = from; s + 1000 <= to; s += 1000) out.push(frames.filter((f) => f >= s && f < s + 1000).length);
  return out;
}

type ProfileNode = { id: number; callFrame: { functionName: string; url: string; lineNumber: number } };

// Where the renderer's main thread spent a profile's samples, heaviest first.
function selfTimes(profile: { nodes: ProfileNode[]; samples: number[] }): { name: string; share: number }[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const counts = new Map<string, number>();
  for (const id of profile.samples) {
    const f = byId.get(id)!.callFrame;
    const where = f.url ? `${f.functionName || '(anonymous)'} ${path.basename(f.url)}:${f.lineNumber + 1}` : f.functionName;
    counts.set(where, (counts.get(where) ?? 0) + 1);
  }
  const total = profile.samples.length || 1;
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([name, n]) => ({ name, share: (n / total) * 100 }));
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
  if (extraCSS) await page.addStyleTag({ content: extraCSS });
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
  const now = () => page.evaluate(() => performance.now());
  // The same page with the stream open and no traffic: what this machine
  // gives any page right now.
  const idle0 = await now();
  await page.waitForTimeout(4000);
  const idle1 = await now();

  // Chromium's own totals of main-thread work, in seconds, before and after.
  const work = async () => {
    const m = (await cdp.send('Performance.getMetrics')).metrics;
    const get = (n: string) => m.find((x) => x.name === n)?.value ?? 0;
    return {
      task: get('TaskDuration'),
      script: get('ScriptDuration'),
      layout: get('LayoutDuration'),
      style: get('RecalcStyleDuration'),
      layouts: get('LayoutCount') / 1000,
      styles: get('RecalcStyleCount') / 1000,
    };
  };
  const w0 = await work();
  const t0 = await now();
  figures.dnsperf_qps = await dnsperf(d.dnsPort, streamRate, streamSeconds);
  const t1 = await now();
  const w1 = await work();
  const perSec = (k: keyof typeof w0) => ((w1[k] - w0[k]) / ((t1 - t0) / 1000)) * 1000;
  figures.main_busy_ms_per_s = perSec('task');
  figures.script_ms_per_s = perSec('script');
  figures.layout_ms_per_s = perSec('layout');
  figures.style_ms_per_s = perSec('style');
  figures.layouts_per_s = perSec('layouts');
  figures.style_recalcs_per_s = perSec('styles');
  figures.heap_end_mb = await heap();

  const frames: number[] = await page.evaluate(() => (window as any).__frames);
  figures.idle_fps_median = median(framesPerSecond(frames, idle0, idle1));
  const perSecond = framesPerSecond(frames, t0 + 1000, t1);
  figures.stream_fps_median = median(perSecond);
  figures.stream_fps_min = Math.min(...perSecond);
  const longTasks: { start: number; duration: number }[] = await page.evaluate(() => (window as any).__longTasks);
  const late = longTasks.filter((l) => l.start >= t0 + 1000 && l.start <= t1);
  figures.long_tasks_after_1s = late.length;
  figures.longest_task_ms = late.length ? Math.max(...late.map((l) => l.duration)) : 0;

  // A CPU profile of a few more seconds under the same load says where the
  // main thread's time goes.
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
  await cdp.send('Profiler.start');
  await dnsperf(d.dnsPort, streamRate, 6);
  const { profile } = await cdp.send('Profiler.stop');
  const spent = selfTimes(profile as unknown as { nodes: ProfileNode[]; samples: number[] });
  figures.idle_share_pct = spent.find((x) => x.name === '(idle)')?.share ?? 0;
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(
    path.join(artifacts, 'bench-dashboard-profile.txt'),
    spent.slice(0, 25).map((x) => `${x.share.toFixed(1).padStart(5)}%  ${x.name}`).join('\n') + '\n',
  );
  figures.table_rows = await page.locator('tbody tr').count();
  figures.load_average = os.loadavg()[0]!;

  fs.writeFileSync(path.join(artifacts, 'bench-dashboard.json'), JSON.stringify(figures, null, 2));
  expect(figures.table_rows).toBeLessThanOrEqual(100);
});
