// The query log over the seeded month and the test's own DNS queries: the
// page read, the live stream, search, filter and pager, row actions with
// their request bodies, and the explanation dialog with and without AI.
import { ask } from './support/dns';
import { bodyOf, expect, test, type ApiAnswer } from './support/fixtures';
import { openTab, panel } from './support/pages';

const unique = (label: string) => `${label}-${Date.now().toString(36)}${Math.floor(Math.random() * 1e4)}.example.org`;

async function removeRule(api: (m: string, t: string) => Promise<ApiAnswer>, domain: string) {
  const rules = (await api('GET', '/api/rules')).json() as { id: number; domain: string }[];
  for (const r of rules.filter((r) => r.domain === domain)) await api('DELETE', `/api/rules/${r.id}`);
}

const rows = (page: import('@playwright/test').Page) => panel(page).locator('tbody tr');

test.describe('an admin', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Query log', 'Query Inspection Log');
  });

  test('reads page 1, the client list once, and the stream with the token in a header', async ({ page, sent, api }) => {
    await expect(rows(page)).toHaveCount(100);
    expect(sent.matching('GET', /^\/api\/queries\?page=1&limit=100$/).length).toBeGreaterThan(0);
    expect(sent.matching('GET', /^\/api\/clients$/)).toHaveLength(1);
    const stream = sent.matching('GET', /^\/api\/stream/);
    expect(stream.length).toBeGreaterThan(0);
    expect(new URL(stream[0]!.url()).search).not.toContain('token');
    expect(await stream[0]!.headerValue('authorization')).toMatch(/^Bearer /);
    const total = (await api('GET', '/api/queries?page=1&limit=100')).json().total as number;
    await expect(panel(page).getByText(new RegExp(`^Showing 1–100 of ${total.toLocaleString('en-US')}|^Showing 1–100 of ${total}`))).toBeVisible();
    await expect(panel(page).getByText('Streaming Live')).toBeVisible();
  });

  test('shows client names, blocked, cached and forwarded rows with the DoH host', async ({ page }) => {
    const p = panel(page);
    await expect(rows(page)).toHaveCount(100);
    for (const text of ['Blocked', 'Cached', 'dns.example.net (DoH)', '192.0.2.53:53']) {
      await expect(p.locator('tbody').getByText(text, { exact: true }).first(), text).toBeVisible();
    }
    await expect(p.locator('tbody').getByText(/^(Living Room TV|Alice's Laptop|Kitchen Tablet|Bob's Phone|Old Desktop|Guest <b>Room<\/b>)$/).first()).toBeVisible();
  });

  test('a DNS query appears at the top of the live rows', async ({ page, daemon }) => {
    await expect(rows(page)).toHaveCount(100);
    const name = unique('live');
    await ask(daemon.dnsPort, name);
    await expect(rows(page).first()).toContainText(name);
    await expect(rows(page)).toHaveCount(100);
  });

  const narrowing = [
    { name: 'a search', act: async (page: import('@playwright/test').Page) => page.getByPlaceholder('Search domain or hostname…').fill('  tracker.example '), target: /^\/api\/queries\?page=1&limit=100&search=tracker\.example$/ },
    { name: 'the blocked filter', act: async (page: import('@playwright/test').Page) => page.getByLabel('Result Filter').selectOption({ label: 'Blocked Only' }), target: /^\/api\/queries\?page=1&limit=100&blocked=1$/ },
    { name: 'the allowed filter', act: async (page: import('@playwright/test').Page) => page.getByLabel('Result Filter').selectOption({ label: 'Allowed Only' }), target: /^\/api\/queries\?page=1&limit=100&blocked=0$/ },
    { name: 'page 2', act: async (page: import('@playwright/test').Page) => panel(page).getByRole('button', { name: 'Next', exact: true }).click(), target: /^\/api\/queries\?page=2&limit=100$/ },
  ];
  for (const n of narrowing) {
    test(`${n.name} reads again and stops the stream`, async ({ page, sent }) => {
      await expect(rows(page)).toHaveCount(100);
      await n.act(page);
      await expect.poll(() => sent.matching('GET', n.target).length).toBe(1);
      const toggle = panel(page).getByRole('button', { name: 'Pause Stream' });
      await expect(toggle).toBeDisabled();
      await expect(toggle).toHaveAttribute('title', 'Live streaming only runs on page 1 with no filters');
      await expect(panel(page).getByText('Snapshot View')).toBeVisible();
    });
  }

  test('page 2 shows rows 101 to 200', async ({ page, api }) => {
    const total = (await api('GET', '/api/queries?page=1&limit=100')).json().total as number;
    await panel(page).getByRole('button', { name: 'Next', exact: true }).click();
    await expect(panel(page).getByText(new RegExp(`^Showing 101–200 of (${total}|${total.toLocaleString('en-US')})`))).toBeVisible();
    await expect(panel(page).getByRole('button', { name: 'Previous', exact: true })).toBeEnabled();
  });

  test('"Block" on a row adds a global deny rule and notifies', async ({ page, sent, api, daemon }) => {
    const name = unique('block');
    await ask(daemon.dnsPort, name);
    const row = rows(page).filter({ hasText: name });
    await row.getByRole('button', { name: 'Block' }).click();
    await expect(page.getByText(`Rule added: Blocked ${name}`)).toBeVisible();
    expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([{ domain: name, kind: 'deny', scope: 'all' }]);
    await removeRule(api, name);
  });

  test('the purge button clears the host from the cache', async ({ page, sent, daemon }) => {
    const name = unique('purge');
    await ask(daemon.dnsPort, name);
    const row = rows(page).filter({ hasText: name });
    await row.getByTitle('Purge cached record for this host').click();
    await expect(page.getByText(new RegExp(`^Purged \\d+ cached records? for ${name.replace(/\./g, '\\.')}$`))).toBeVisible();
    expect(sent.matching('DELETE', new RegExp(`^/api/cache\\?domain=${name.replace(/\./g, '\\.')}$`))).toHaveLength(1);
  });

  test('"Refresh" reads the page again and notifies', async ({ page, sent }) => {
    await expect(rows(page)).toHaveCount(100);
    const before = sent.matching('GET', /^\/api\/queries\?/).length;
    await panel(page).getByRole('button', { name: 'Refresh', exact: true }).click();
    await expect(page.getByText('Query log refreshed')).toBeVisible();
    expect(sent.matching('GET', /^\/api\/queries\?/).length).toBeGreaterThan(before);
  });

  test('the explanation dialog shows the AI answer and allows the domain', async ({ page, sent, api, daemon }) => {
    const name = unique('explain');
    await ask(daemon.dnsPort, name);
    await rows(page).filter({ hasText: name }).getByTitle('Explain this domain with AI').click();
    const dialog = page.getByRole('dialog', { name: 'AI Domain Intelligence' });
    for (const text of ['Risk: SAFE', 'Vendor: Example Networks', '91% confidence', 'Breakage Risk: HIGH', 'Recommended: ALLOW', 'Provider: openai']) {
      await expect(dialog.getByText(text), text).toBeVisible();
    }
    expect(sent.matching('POST', /^\/api\/ai\/explain$/).map(bodyOf)).toEqual([{ domain: name, qtype: 'A', refresh: false }]);
    await dialog.getByRole('button', { name: 'Allow', exact: true }).click();
    await expect(page.getByText(`Allowed ${name}`)).toBeVisible();
    await expect(dialog).toBeHidden();
    expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([{ domain: name, kind: 'allow', scope: 'all' }]);
    await removeRule(api, name);
  });
});

test.describe('without an AI provider', () => {
  test.use({ mode: 'standalone' });
  test('the explanation shows "Analysis unavailable" with the daemon\'s text and no rule buttons', async ({ page, openAs, api }) => {
    const refused = await api('POST', '/api/ai/explain', { domain: 'www.example.org', qtype: 'A', refresh: false });
    expect(refused.status).toBe(428);
    await openAs('admin');
    await openTab(page, 'Query log', 'Query Inspection Log');
    await rows(page).first().getByTitle('Explain this domain with AI').click();
    const dialog = page.getByRole('dialog', { name: 'AI Domain Intelligence' });
    await expect(dialog.getByText('Analysis unavailable')).toBeVisible();
    await expect(dialog.getByText(refused.text.trim())).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Block Domain' })).toHaveCount(0);
  });
});

test.describe('a client', () => {
  test('"My queries" shows only its own addresses, without names or purge, and blocks for itself', async ({ page, openAs, sent, api, daemon }) => {
    await openAs('client');
    await openTab(page, 'My queries', 'Query Inspection Log');
    // Still rows from here on: other specs' queries from 127.0.0.1 would
    // stream in, as a client calling the API binds its address to itself.
    await panel(page).getByRole('button', { name: 'Pause Stream' }).click();
    const own = (await api('GET', '/api/queries?page=1&limit=100', undefined, 'client')).json() as { rows: { client: string }[] };
    const clients = (await api('GET', '/api/clients')).json() as { id: string; ips: string[] }[];
    const ips = clients.find((c) => c.id === daemon.clientId)!.ips;
    expect(own.rows.length).toBeGreaterThan(0);
    for (const r of own.rows) expect(ips).toContain(r.client);
    const first = rows(page).first();
    await expect(first).toContainText(new RegExp(ips.map((ip) => ip.replace(/\./g, '\\.')).join('|')));
    await expect(panel(page).getByTitle('Purge cached record for this host')).toHaveCount(0);
    const domain = (await first.locator('code').first().innerText()).trim();
    const button = (await first.getByRole('button', { name: 'Allow', exact: true }).count()) > 0 ? 'Allow' : 'Block';
    await first.getByRole('button', { name: button, exact: true }).click();
    await expect(page.getByText(`Rule added: ${button === 'Allow' ? 'Allowed' : 'Blocked'} ${domain}`)).toBeVisible();
    expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([{ domain, kind: button === 'Allow' ? 'allow' : 'deny', scope: 'self' }]);
    await removeRule(api, domain);
  });
});
