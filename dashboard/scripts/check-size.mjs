// Fails the build when dist/ is not one script and one style sheet under
// assets/, or when their gzip sizes pass the first-load budget.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const BUDGET = { js: 175 * 1024, css: 25 * 1024 };
const dist = process.argv[2] || process.env.WARDLET_DASHBOARD_OUT || 'dist';
const assets = readdirSync(join(dist, 'assets'));
let failed = false;
for (const ext of ['js', 'css']) {
  const files = assets.filter((f) => f.endsWith(`.${ext}`));
  if (files.length !== 1) {
    console.error(`size check: expected one .${ext} file in ${dist}/assets, found ${files.length}: ${files.join(', ')}`);
    failed = true;
    continue;
  }
  const bytes = readFileSync(join(dist, 'assets', files[0]));
  const gz = gzipSync(bytes, { level: 9 }).length;
  const kb = (n) => (n / 1024).toFixed(1);
  const over = gz > BUDGET[ext];
  console.log(`${files[0]}: ${kb(bytes.length)} KB, ${kb(gz)} KB gzip (budget ${kb(BUDGET[ext])} KB)${over ? ' OVER BUDGET' : ''}`);
  if (over) failed = true;
}
if (failed) process.exit(1);
