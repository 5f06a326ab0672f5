// The Overview page over a month of seeded traffic: its reads per period, the
// KPI cards against the daemon's own figures, allow and block from the top
// domains, the cache card, and an error in the daemon's words.
import { bodyOf, expect, test, type ApiAnswer } from './support/fixtures';
import { openTab, panel } from './support/pages';

test.use({ mode: 'standalone' });

const reads = (hours: number) => [
  `/api/summary?hours=${hours}`,
  `/api/timeline?hours=${hours}`,
  `/api/top?status=all&hours=${hours}&limit=10`,
  `/api/top?status=blocked&hours=${hours}&limit=10`,
  `/api/top?status=allowed&hours=${hours}&limit=10`,
  `/api/stats/clients?hours=${hours}&limit=50`,
  '/api/cache',
];

const periods = [
  { button: '1h', hours: 1 },
  { button: '6h', hours: 6 },
  { button: '7d', hours: 168 },
  { button: '30d', hours: 720 },
];

const en = (n: number) => n.toLocaleString('en-US');

async function removeRule(api: (m: string, t: string) => Promise<ApiAnswer>, domain: string) {
  const rules = (await api('GET', '/api/rules')).json() as { id: number; domain: string }[];
  for (const r of rules.filter((r) => r.domain === domain)) await api('DELETE', `/api/rules/${r.id}`);
}

test.beforeEach(async ({ page, openAs }) => {
  await openAs('admin');
  await openTab(page, 'Overview', 'Query Traffic Over Time');
});

test('reads every figure for 24 hours at first', async ({ sent }) => {
  for (const target of reads(24)) {
    await expect.poll(() => sent.matching('GET', new RegExp(`^${target.replace(/[?]/g, '\\?')}$`)).length, target).toBeGreaterThan(0);
  }
});

for (const p of periods) {
  test(`the period ${p.button} asks every statistic for ${p.hours} hours`, async ({ page, sent }) => {
    await page.getByRole('group', { name: 'Select time range' }).getByRole('button', { name: p.button, exact: true }).click();
    for (const target of reads(p.hours).slice(0, 6)) {
      await expect.poll(() => sent.matching('GET', new RegExp(`^${target.replace(/[?]/g, '\\?')}$`)).length, target).toBeGreaterThan(0);
    }
  });
}

test('the KPI cards show the daemon\'s figures', async ({ page, api }) => {
  const s = (await api('GET', '/api/summary?hours=24')).json();
  const p = panel(page);
  await expect(p.getByText(en(s.total), { exact: true }).first()).toBeVisible();
  await expect(p.getByText(`${en(s.unique_domains)} unique domains`)).toBeVisible();
  await expect(p.getByText(`${s.percent_blocked.toFixed(1)}% blocked`)).toBeVisible();
  await expect(p.getByText(`${(100 - s.percent_blocked).toFixed(1)}% allowed`)).toBeVisible();
  await expect(p.getByText(`${((s.cached / s.total) * 100).toFixed(1)}% hit rate`)).toBeVisible();
  await expect(p.getByText('Active domain definitions')).toBeVisible();
  await expect(p.getByText(/^Peak: /)).toBeVisible();
});

test('the top domains follow the daemon\'s order, and the filter narrows them', async ({ page, api }) => {
  const top = (await api('GET', '/api/top?status=all&hours=24&limit=10')).json() as { domain: string }[];
  const p = panel(page);
  await expect(p.getByText(top[0]!.domain, { exact: true }).first()).toBeVisible();
  await p.getByPlaceholder('Filter top domains…').fill('  ADS.');
  await expect(p.getByText('ads.example.net', { exact: true })).toBeVisible();
  await expect(p.getByText('www.example.org', { exact: true })).toHaveCount(0);
});

test('the client devices rank the seeded clients by volume with their blocked share', async ({ page, api }) => {
  const stats = (await api('GET', '/api/stats/clients?hours=24&limit=50')).json() as { name: string; total: number; blocked: number }[];
  const best = stats.sort((a, b) => b.total - a.total)[0]!;
  const p = panel(page);
  await expect(p.getByText(best.name, { exact: true }).first()).toBeVisible();
  // Names are text, never markup.
  await expect(p.getByText('Guest <b>Room</b>', { exact: true })).toBeVisible();
});

const ruleChanges = [
  { view: 'All', button: 'Block', domain: 'www.example.org', kind: 'deny', notice: 'Rule created: Blocked www.example.org' },
  { view: 'Blocked', button: 'Allow', domain: 'ads.example.net', kind: 'allow', notice: 'Rule created: Allowed ads.example.net' },
];

for (const c of ruleChanges) {
  test(`"${c.button}" in the ${c.view} view adds a global ${c.kind} rule`, async ({ page, sent, api }) => {
    const p = panel(page);
    await p.getByRole('group', { name: 'Top domains view' }).getByRole('button', { name: c.view, exact: true }).click();
    const row = p.getByRole('listitem').filter({ hasText: c.domain });
    await row.getByRole('button', { name: c.button, exact: true }).click();
    await expect(page.getByText(c.notice)).toBeVisible();
    expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([{ domain: c.domain, kind: c.kind, scope: 'all' }]);
    await removeRule(api, c.domain);
  });
}

test('purging a host with its subdomains reports the daemon\'s count', async ({ page, sent }) => {
  const p = panel(page);
  await p.getByPlaceholder('Host to purge (e.g. example.com)').fill(' www.example.org ');
  await p.getByLabel('Include subdomains').check();
  await p.getByRole('button', { name: 'Purge host' }).click();
  await expect(page.getByText(/^Removed \d+ cached answers? for www\.example\.org and its subdomains\.$/)).toBeVisible();
  expect(sent.matching('DELETE', /^\/api\/cache\?domain=www\.example\.org&subdomains=1$/)).toHaveLength(1);
  await expect(p.getByPlaceholder('Host to purge (e.g. example.com)')).toHaveValue('');
});

test('a host the daemon refuses shows the daemon\'s text', async ({ page }) => {
  await panel(page).getByPlaceholder('Host to purge (e.g. example.com)').fill('not a host');
  await page.keyboard.press('Enter');
  await expect(page.getByText('give the host in ?domain=example.com')).toBeVisible();
});

test('flushing the cache asks first, then reports the count', async ({ page, sent }) => {
  await panel(page).getByRole('button', { name: 'Flush all cache' }).click();
  const dialog = page.getByRole('dialog', { name: 'Flush Entire DNS Cache?' });
  await expect(dialog).toContainText('This will immediately evict all');
  await dialog.getByRole('button', { name: 'Yes, Flush Cache' }).click();
  await expect(page.getByText(/^Removed \d+ cached answers? from the entire cache\.$/)).toBeVisible();
  await expect(dialog).toBeHidden();
  expect(sent.matching('POST', /^\/api\/cache\/flush$/)).toHaveLength(1);
});

test('"Refresh metrics" reads again and notifies', async ({ page, sent }) => {
  const before = sent.matching('GET', /^\/api\/summary\?/).length;
  await page.getByRole('button', { name: 'Refresh metrics' }).click();
  await expect(page.getByText('Dashboard refreshed')).toBeVisible();
  expect(sent.matching('GET', /^\/api\/summary\?/).length).toBeGreaterThan(before);
});

test('"Inspect in Query Log" opens the log searching for the domain', async ({ page, sent }) => {
  const row = panel(page).getByRole('listitem').filter({ hasText: 'www.example.org' }).first();
  await row.getByRole('button', { name: 'Inspect in Query Log' }).click();
  await expect(page.getByRole('tab', { name: 'Query log' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByPlaceholder('Search domain or hostname…')).toHaveValue('www.example.org');
  await expect.poll(() => sent.matching('GET', /^\/api\/queries\?page=1&limit=100&search=www\.example\.org$/).length).toBe(1);
});
