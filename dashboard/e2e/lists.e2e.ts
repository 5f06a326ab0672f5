// The Categories and Blocklists pages over the local catalog and list server:
// switching a category and its scope, adding, switching and removing a list,
// updates, and the daemon's text for an address it refuses.
import { bodyOf, expect, test } from './support/fixtures';
import { openTab, panel } from './support/pages';

const card = (page: import('@playwright/test').Page, name: string) =>
  panel(page).locator('article').filter({ has: page.getByRole('heading', { name, exact: true }) });

test.describe('Categories on a server', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Categories', 'Content Categories');
  });

  test('reads the categories and the client list once; the filter narrows the cards', async ({ page, sent }) => {
    await expect.poll(() => sent.matching('GET', /^\/api\/categories$/).length).toBeGreaterThan(0);
    expect(sent.matching('GET', /^\/api\/clients$/)).toHaveLength(1);
    await expect(panel(page).getByText('Safety & Security', { exact: true })).toBeVisible();
    const filter = panel(page).getByPlaceholder('Filter categories (e.g. gambling, adult, social, malware)…');
    await filter.fill(' GAMBL ');
    await expect(card(page, 'Gambling & Betting')).toBeVisible();
    await expect(card(page, 'Adult & Pornography')).toHaveCount(0);
    await filter.fill('zzz');
    await expect(panel(page).getByText('No categories match "zzz".')).toBeVisible();
  });

  test('switching a category on syncs its feeds; its scope narrows and widens; off again', async ({ page, sent }) => {
    const c = card(page, 'Gambling & Betting');
    await c.getByRole('switch', { name: 'Toggle Gambling & Betting' }).click();
    await expect(page.getByText('Enabled "Gambling & Betting" — syncing blocklist…')).toBeVisible();
    // Its one feed on the list server holds two names.
    await expect(c.getByText('2 domains', { exact: true })).toBeVisible({ timeout: 20_000 });
    await expect(c.getByText('All clients', { exact: true })).toBeVisible();
    await c.getByRole('button', { name: 'Limit to clients' }).click();
    await expect(c.getByText('No clients selected', { exact: true })).toBeVisible();
    await c.getByLabel('Add a client to Gambling & Betting').selectOption({ label: 'Kitchen Tablet' });
    await expect(page.getByText('Updated scope for "Gambling & Betting"').first()).toBeVisible();
    await expect(c.getByRole('button', { name: 'Remove Kitchen Tablet from Gambling & Betting' })).toBeVisible();
    await c.getByRole('button', { name: 'Apply to all' }).click();
    await expect(c.getByText('All clients', { exact: true })).toBeVisible();
    await c.getByRole('switch', { name: 'Toggle Gambling & Betting' }).click();
    await expect(page.getByText('Disabled "Gambling & Betting"')).toBeVisible();
    expect(sent.matching('PUT', /^\/api\/categories\/gambling$/).map(bodyOf)).toEqual([
      { enabled: true },
      { enabled: true, global: false, clients: [] },
      { enabled: true, global: false, clients: ['c0ffee0000000003'] },
      { enabled: true, global: true, clients: [] },
      { enabled: false },
    ]);
  });

  test('a category that left the catalog shows the daemon\'s "unknown category"', async ({ page, api }) => {
    // The page's read still holds a category the daemon's catalog no longer
    // has (as after a catalog update between two polls); the change goes to
    // the daemon unaltered.
    const shown = (await api('GET', '/api/categories')).json() as { id: string; name: string }[];
    const retired = { ...shown[0]!, id: 'retired', name: 'Retired Category', enabled: false };
    await page.route('**/api/categories', async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      const res = await route.fetch();
      await route.fulfill({ response: res, json: [...((await res.json()) as unknown[]), retired] });
    });
    await page.getByRole('tab', { name: 'Overview' }).click();
    await openTab(page, 'Categories', 'Content Categories');
    await card(page, 'Retired Category').getByRole('switch').click();
    await expect(page.getByText('unknown category', { exact: true })).toBeVisible();
  });

  test('"Update all now" refreshes the catalog and its feeds', async ({ page, sent }) => {
    await panel(page).getByRole('button', { name: 'Update all now' }).click();
    await expect(page.getByText('Refreshing category feeds in the background')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/categories\/refresh$/)).toHaveLength(1);
  });
});

test.describe('Categories on a standalone daemon', () => {
  test.use({ mode: 'standalone' });
  test('show no scope and never read the client list', async ({ page, openAs, sent }) => {
    await openAs('admin');
    await openTab(page, 'Categories', 'Content Categories');
    const c = card(page, 'Social Media');
    await c.getByRole('switch').click();
    await expect(page.getByText(/^Enabled "Social Media"/)).toBeVisible();
    await expect(c.getByRole('button', { name: 'Limit to clients' })).toHaveCount(0);
    expect(sent.matching('GET', /^\/api\/clients$/)).toHaveLength(0);
    await c.getByRole('switch').click();
    await expect(page.getByText('Disabled "Social Media"')).toBeVisible();
  });
});

test.describe('Blocklists', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Blocklists', 'Blocklist Subscriptions');
  });

  test('shows the seeded lists, the failing one with its error', async ({ page, daemon, sent }) => {
    await expect.poll(() => sent.matching('GET', /^\/api\/lists$/).length).toBeGreaterThan(0);
    const rows = panel(page).locator('tbody tr');
    await expect(rows.filter({ hasText: `${daemon.fakes.lists}/ads.txt` })).toContainText('3');
    await expect(rows.filter({ hasText: `${daemon.fakes.lists}/missing.txt` })).toContainText(/404/);
    await expect(rows.filter({ hasText: `${daemon.fakes.lists}/seasonal.txt` }).getByRole('checkbox')).not.toBeChecked();
  });

  test('a list is added, switched off and removed', async ({ page, daemon, sent }) => {
    const url = `${daemon.fakes.lists}/extra.txt`;
    await panel(page).getByPlaceholder('https://example.com/hosts.txt').fill(`  ${url} `);
    await panel(page).getByRole('button', { name: 'Add blocklist' }).click();
    await expect(page.getByText('Blocklist source added')).toBeVisible();
    await expect(panel(page).getByPlaceholder('https://example.com/hosts.txt')).toHaveValue('');
    expect(sent.matching('POST', /^\/api\/lists$/).map(bodyOf)).toEqual([{ url }]);
    // The box shows the daemon's state: it turns at the next read.
    await panel(page).getByLabel(`Enable ${url}`).click();
    await expect(page.getByText('Blocklist disabled')).toBeVisible();
    await expect(panel(page).getByLabel(`Enable ${url}`)).not.toBeChecked();
    const row = panel(page).locator('tbody tr').filter({ hasText: url });
    await row.getByRole('button', { name: 'Remove blocklist' }).click();
    await expect(page.getByText('Blocklist removed')).toBeVisible();
    await expect(row).toHaveCount(0);
    const patched = sent.matching('PATCH', /^\/api\/lists\/\d+$/);
    expect(patched.map(bodyOf)).toEqual([{ enabled: false }]);
  });

  test('an address the daemon refuses shows its text', async ({ page }) => {
    await panel(page).getByPlaceholder('https://example.com/hosts.txt').fill('ftp://lists.example/x.txt');
    await page.keyboard.press('Enter');
    await expect(page.getByText('enter a full http(s) URL').first()).toBeVisible();
  });

  test('"Update all now" notifies', async ({ page, sent }) => {
    await panel(page).getByRole('button', { name: 'Update all now' }).click();
    await expect(page.getByText('Triggered update for all blocklists')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/lists\/refresh$/)).toHaveLength(1);
  });
});
