// Prints the benchmark's figures as a table against their targets, then one
// line of name=value figures.
import fs from 'node:fs';

const f = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const rows = [
  ['first-load JS (gzip)', `${f.js_gzip_kb.toFixed(1)} KB`, '<= 175 KB', f.js_gzip_kb <= 175],
  ['first-load CSS (gzip)', `${f.css_gzip_kb.toFixed(1)} KB`, '<= 25 KB', f.css_gzip_kb <= 25],
  ['query log: 100 rows drawn after the answer (median)', `${f.rows_drawn_ms_median.toFixed(1)} ms`, '<= 150 ms', f.rows_drawn_ms_median <= 150],
  ['query log: 100 rows drawn after the answer (worst)', `${f.rows_drawn_ms_max.toFixed(1)} ms`, '<= 150 ms', f.rows_drawn_ms_max <= 150],
  ['live stream: frames per second (median)', `${f.stream_fps_median}`, '>= 55', f.stream_fps_median >= 55],
  ['live stream: frames per second (slowest second)', `${f.stream_fps_min}`, '', true],
  ['same page, stream open, no traffic: fps (median)', `${f.idle_fps_median}`, '', true],
  ['main thread idle under load (profile)', `${f.idle_share_pct.toFixed(1)} %`, '', true],
  ['main thread busy per second: all / script / layout / style', `${f.main_busy_ms_per_s.toFixed(0)} / ${f.script_ms_per_s.toFixed(0)} / ${f.layout_ms_per_s.toFixed(0)} / ${f.style_ms_per_s.toFixed(0)} ms`, '', true],
  ['main thread per second: layouts / style recalculations', `${f.layouts_per_s.toFixed(0)} / ${f.style_recalcs_per_s.toFixed(0)}`, '', true],
  ['live stream: long tasks > 50 ms after 1 s', `${f.long_tasks_after_1s} (longest ${f.longest_task_ms.toFixed(0)} ms)`, 'none', f.long_tasks_after_1s === 0],
  ['live stream: JS heap start -> end', `${f.heap_start_mb.toFixed(1)} -> ${f.heap_end_mb.toFixed(1)} MB`, 'flat', f.heap_end_mb <= f.heap_start_mb * 1.2 + 1],
  ['dnsperf rate through wardletd', `${f.dnsperf_qps.toFixed(0)} q/s`, '', true],
  ['rows in the table at the end', `${f.table_rows}`, '<= 100', f.table_rows <= 100],
];
const w = Math.max(...rows.map((r) => r[0].length));
console.log(`${'measure'.padEnd(w)}  ${'value'.padEnd(24)}  ${'target'.padEnd(10)}  ok`);
for (const [name, value, target, ok] of rows) console.log(`${name.padEnd(w)}  ${value.padEnd(24)}  ${target.padEnd(10)}  ${ok ? 'yes' : 'NO'}`);
console.log(`load average (1 min): ${f.load_average.toFixed(2)}; where the time went: ${process.argv[2].replace(/\.json$/, '-profile.txt')}`);
console.log(
  Object.entries(f)
    .map(([k, v]) => `${k}=${Number.isInteger(v) ? v : v.toFixed(2)}`)
    .join(' '),
);
