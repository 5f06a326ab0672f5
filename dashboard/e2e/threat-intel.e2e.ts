// The Threat Intel page over the seeded findings: its reads and filters, the
// KPI cards, acting on a finding, the digest and the settings with the fake
// AI provider, and the daemon's text where no provider is configured.
import { bodyOf, expect, test, type ApiAnswer } from './support/fixtures';
import { openTab, panel } from './support/pages';

async function removeRule(api: (m: string, t: string) => Promise<ApiAnswer>, domain: string) {
  const rules = (await api('GET', '/api/rules')).json() as { id: number; domain: string }[];
  for (const r of rules.filter((r) => r.domain === domain)) await api('DELETE', `/api/rules/${r.id}`);
}

const rows = (page: import('@playwright/test').Page) => panel(page).locator('tbody tr');

test.describe('an admin with an AI provider', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Threat Intel', 'Live Threat Feed');
  });

  test('reads the summary, the open findings and the settings once', async ({ page, sent, api }) => {
    await expect.poll(() => sent.withParams('GET', '/api/intel/summary', { hours: '24' }).length).toBeGreaterThan(0);
    await expect.poll(() => sent.withParams('GET', '/api/intel/events', { status: 'open', limit: '100' }).length).toBeGreaterThan(0);
    expect(sent.matching('GET', /^\/api\/intel\/config$/)).toHaveLength(1);
    const summary = (await api('GET', '/api/intel/summary?hours=24')).json();
    const p = panel(page);
    await expect(p.getByText(`${summary.total_24h} detected in 24h`)).toBeVisible();
    await expect(p.getByText('OPENAI', { exact: true })).toBeVisible();
    await expect(p.getByText('Unique clients flagged (24h)')).toBeVisible();
    await expect(rows(page).first()).toContainText(/\d+\/100/);
  });

  const filters: { name: string; act: (page: import('@playwright/test').Page) => Promise<unknown>; params: Record<string, string>; shows: string }[] = [
    { name: 'a kind', act: (page: import('@playwright/test').Page) => page.getByLabel('Threat kind').selectOption({ label: 'DNS Tunneling' }), params: { kind: 'tunneling', status: 'open', limit: '100' }, shows: 'DNS Tunneling' },
    { name: 'all statuses', act: (page: import('@playwright/test').Page) => page.getByLabel('Status', { exact: true }).selectOption({ label: 'All Statuses' }), params: { limit: '100' }, shows: 'auto blocked' },
    { name: 'a search', act: (page: import('@playwright/test').Page) => page.getByPlaceholder('Filter domain or client IP…').fill('  beacon '), params: { search: 'beacon', status: 'open', limit: '100' }, shows: 'C2 Beaconing' },
  ];
  for (const f of filters) {
    test(`filtering by ${f.name} reads again at once`, async ({ page, sent }) => {
      await f.act(page);
      await expect.poll(() => sent.withParams('GET', '/api/intel/events', f.params).length).toBeGreaterThan(0);
      await expect(rows(page).getByText(f.shows, { exact: true }).first()).toBeVisible();
    });
  }

  test('dismissing an open finding posts the action and notifies', async ({ page, sent }) => {
    const row = rows(page).first();
    await row.getByRole('button', { name: 'Dismiss alert' }).click();
    await expect(page.getByText('Threat alert dismissed')).toBeVisible();
    const posted = sent.matching('POST', /^\/api\/intel\/events\/\d+\/action$/);
    expect(posted.map(bodyOf)).toEqual([{ action: 'dismiss' }]);
  });

  test('blocking an open finding resolves it with a rule', async ({ page, sent, api }) => {
    const row = rows(page).first();
    const domain = (await row.locator('code').first().innerText()).trim();
    await row.getByTitle('Block this domain').click();
    await expect(page.getByText('Domain blocked and alert resolved')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/intel\/events\/\d+\/action$/).map(bodyOf)).toEqual([{ action: 'block' }]);
    await removeRule(api, domain);
  });

  test('the digest shows the provider\'s posture and headline', async ({ page, sent }) => {
    await panel(page).getByRole('button', { name: 'Generate 24h Digest' }).click();
    await expect(page.getByText('Generated 24h AI Security Digest')).toBeVisible();
    await expect(panel(page).getByText('Posture: LOW')).toBeVisible();
    await expect(panel(page).getByText('The network looks healthy.')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/ai\/digest\?hours=24$/)).toHaveLength(1);
  });

  test('the settings test the provider and save without resending the stored key', async ({ page, sent, daemon }) => {
    const p = panel(page);
    await p.getByRole('button', { name: 'Engine & AI Settings' }).click();
    await expect(p.getByText('API Key (saved — leave blank to keep)')).toBeVisible();
    await p.getByRole('button', { name: 'Test Connection' }).click();
    await expect(page.getByText('Connected to openai (test-model) successfully')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/intel\/test$/).map(bodyOf)).toEqual([{ provider: 'openai', base_url: daemon.fakes.ai, model: 'test-model' }]);
    await p.getByRole('button', { name: 'Save Settings' }).click();
    await expect(page.getByText('Threat Intelligence & AI settings saved')).toBeVisible();
    const saved = bodyOf(sent.matching('PUT', /^\/api\/intel\/config$/)[0]!) as { ai: unknown; intel: unknown };
    expect(saved.ai).toEqual({ provider: 'openai', base_url: daemon.fakes.ai, model: 'test-model' });
    expect(saved.intel).toBeTruthy();
    await expect(p.getByText('API Key (saved — leave blank to keep)')).toBeVisible();
  });

  test('choosing Ollama hides the key field, OpenAI fills its defaults', async ({ page }) => {
    const p = panel(page);
    await p.getByRole('button', { name: 'Engine & AI Settings' }).click();
    const provider = p.getByLabel('Provider');
    await provider.selectOption({ label: 'Ollama (Local or LAN host — private & free)' });
    await expect(p.getByText(/^API Key/)).toHaveCount(0);
    await provider.selectOption({ label: 'OpenAI (or OpenAI-compatible)' });
    await expect(p.getByLabel('Model')).toHaveValue('gpt-4o-mini');
  });
});

test.describe('without an AI provider', () => {
  test.use({ mode: 'standalone' });
  test('the digest fails with the daemon\'s text and the analyst reads "LOCAL ONLY"', async ({ page, openAs, api }) => {
    const refused = await api('POST', '/api/ai/digest?hours=24');
    expect(refused.status).toBe(428);
    await openAs('admin');
    await openTab(page, 'Threat Intel', 'Live Threat Feed');
    await expect(panel(page).getByText('LOCAL ONLY', { exact: true })).toBeVisible();
    await panel(page).getByRole('button', { name: 'Generate 24h Digest' }).click();
    await expect(page.getByText(refused.text.trim())).toBeVisible();
  });
});

test('a client sees only its own findings and no settings', async ({ page, openAs, sent, api, daemon }) => {
  const own = (await api('GET', '/api/intel/events?status=all&limit=100', undefined, 'client')).json() as { rows: { client: string }[] };
  expect(own.rows.length).toBeGreaterThan(0);
  const clients = (await api('GET', '/api/clients')).json() as { id: string; ips: string[] }[];
  const ips = clients.find((c) => c.id === daemon.clientId)!.ips;
  for (const e of own.rows) expect(ips).toContain(e.client);
  await openAs('client');
  await openTab(page, 'Threat Intel', 'Live Threat Feed');
  await expect(panel(page).getByText('AI Security Digest & Controls')).toHaveCount(0);
  expect(sent.matching('GET', /^\/api\/intel\/config$/)).toHaveLength(0);
});
