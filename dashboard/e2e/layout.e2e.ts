// What people saw wrong over the seeded month: one client's queries from the
// Overview, the tab bar on one row, row actions in line with their rows,
// names that keep their width on a phone, dates on old rows and a chart over
// the whole window.
import { expect, screenshot, test } from './support/fixtures';
import { openTab, panel } from './support/pages';

test.beforeEach(async ({ page, openAs }) => {
  await page.setViewportSize({ width: 1280, height: 900 });
  await openAs('admin');
});

test('"Inspect client queries" shows that client\'s queries, live, with its name as a chip', async ({ page, api, sent }) => {
  await openTab(page, 'Overview', 'Query Traffic Over Time');
  const devices = panel(page).locator('section', { hasText: 'Client Devices' });
  const row = devices.locator('li', { hasText: "Bob's Phone" });
  await row.getByRole('button', { name: 'Inspect client queries' }).click();
  await expect(panel(page).getByText('Query Inspection Log')).toBeVisible();
  const chip = panel(page).getByRole('button', { name: "Remove client filter Bob's Phone" });
  await expect(chip).toBeVisible();
  await expect(panel(page).getByPlaceholder('Search domain or hostname…')).toHaveValue('');
  const want = (await api('GET', '/api/queries?page=1&limit=100&client=c0ffee0000000004')).json();
  expect(want.rows.length).toBeGreaterThan(0);
  await expect(panel(page).locator('tbody tr')).toHaveCount(want.rows.length);
  await expect(panel(page).locator('tbody tr .client-pill').filter({ hasNotText: "Bob's Phone" })).toHaveCount(0);
  await expect(panel(page).getByText('Streaming Live')).toBeVisible();
  // Times with their date stay inside their column.
  const spill = await panel(page).locator('tbody .cell-time').evaluateAll((cells) => cells.filter((c) => c.scrollWidth > c.clientWidth).length);
  expect(spill).toBe(0);
  await expect.poll(() => sent.matching('GET', /^\/api\/stream\?client=c0ffee0000000004$/).length).toBeGreaterThan(0);
  await screenshot(page, 'query-log-client-filter-1280');
  await page.setViewportSize({ width: 375, height: 800 });
  await screenshot(page, 'query-log-client-filter-375');
  await chip.click();
  await expect(chip).toHaveCount(0);
  await expect(panel(page).locator('tbody tr')).toHaveCount(100);
});

test('findings of earlier days carry their date', async ({ page, api }) => {
  await openTab(page, 'Threat Intel', 'Live Threat Feed');
  await panel(page).getByLabel('Status').selectOption('all');
  const events = (await api('GET', '/api/intel/events?limit=100')).json().rows as { ts: number }[];
  const today = new Date().toDateString();
  const old = events.find((e) => new Date(e.ts).toDateString() !== today);
  expect(old, 'a seeded finding before today').toBeDefined();
  const day = new Date(old!.ts).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
  const first = panel(page).locator('tbody tr td:first-child');
  await expect(first.filter({ hasText: new RegExp(`^${day}\\b`) }).first()).toBeVisible();
  await screenshot(page, 'threat-feed-dates-1280');
});

test('in server mode the nine tabs sit on one row at 1280 px', async ({ page }) => {
  await openTab(page, 'Overview', 'Query Traffic Over Time');
  const tops = await page.getByRole('tab').evaluateAll((tabs) => tabs.map((t) => Math.round(t.getBoundingClientRect().top)));
  expect(tops).toHaveLength(9);
  expect(new Set(tops).size).toBe(1);
});

for (const t of [
  { tab: 'Allow & deny', heading: 'Allow & Deny Rules' },
  { tab: 'Blocklists', heading: 'Blocklist Subscriptions' },
  { tab: 'Clients', heading: 'Client Devices' },
]) {
  test(`the actions of ${t.tab} rows line up with their rows`, async ({ page }) => {
    await openTab(page, t.tab, t.heading);
    // A row of data, not the empty text some tables show while they load.
    const row = panel(page).locator('table.modern-table tbody tr:has(td:nth-child(3))').first();
    await expect(row).toBeVisible();
    const boxes = await row.locator(':scope > td').evaluateAll((tds) =>
      tds.map((td) => ({ top: Math.round(td.getBoundingClientRect().top), display: getComputedStyle(td).display })),
    );
    expect(boxes.length).toBeGreaterThan(2);
    for (const b of boxes) expect(b).toEqual({ top: boxes[0]!.top, display: 'table-cell' });
  });
}

test('at 375 px the Overview lists give names the width first', async ({ page }) => {
  await page.setViewportSize({ width: 375, height: 800 });
  await openTab(page, 'Overview', 'Query Traffic Over Time');
  const names = panel(page).locator('.rank-name');
  await expect(names.first()).toBeVisible();
  const widths = await names.evaluateAll((els) =>
    els.map((e) => ({ name: e.getBoundingClientRect().width, line: e.parentElement!.getBoundingClientRect().width })),
  );
  expect(widths.length).toBeGreaterThan(0);
  for (const w of widths) expect(w.name / w.line).toBeGreaterThan(0.9);
});

test('the 1 h chart is drawn over the whole hour', async ({ page }) => {
  await openTab(page, 'Overview', 'Query Traffic Over Time');
  await page.getByRole('group', { name: 'Select time range' }).getByRole('button', { name: '1h', exact: true }).click();
  await expect(panel(page).locator('.chart-box canvas')).toBeVisible();
  await screenshot(page, 'overview-1h-chart-1280');
  await page.setViewportSize({ width: 375, height: 800 });
  await screenshot(page, 'overview-1h-chart-375');
});
