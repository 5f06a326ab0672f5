// The rule pages: "Allow & deny" for an admin (adding for all or chosen
// clients, the scope menu, search and filter, deleting) and "My rules" for a
// client, with the daemon's own texts for what it refuses.
import { bodyOf, expect, test, type ApiAnswer } from './support/fixtures';
import { openTab, panel } from './support/pages';

const unique = (label: string) => `${label}-${Date.now().toString(36)}${Math.floor(Math.random() * 1e4)}.example.org`;

async function removeRule(api: (m: string, t: string) => Promise<ApiAnswer>, domain: string) {
  const rules = (await api('GET', '/api/rules')).json() as { id: number; domain: string }[];
  for (const r of rules.filter((r) => r.domain === domain)) await api('DELETE', `/api/rules/${r.id}`);
}

const ruleRow = (page: import('@playwright/test').Page, pattern: string) =>
  panel(page).locator('tbody tr').filter({ has: page.getByText(pattern, { exact: true }) });

test.describe('Allow & deny', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Allow & deny', 'Allow & Deny Rules');
  });

  test('shows the seeded rules with their type, action and scope', async ({ page, sent }) => {
    await expect.poll(() => sent.matching('GET', /^\/api\/rules$/).length).toBeGreaterThan(0);
    expect(sent.matching('GET', /^\/api\/clients$/)).toHaveLength(1);
    const rows = [
      { pattern: 'safe.example.net', type: 'Domain', action: 'Allow', scope: 'All clients' },
      { pattern: '*.casino.example', type: 'Wildcard', action: 'Deny', scope: 'All clients' },
      { pattern: 'games.example.org', type: 'Domain', action: 'Deny', scope: 'Kitchen Tablet' },
    ];
    for (const r of rows) {
      const row = ruleRow(page, r.pattern);
      for (const text of [r.type, r.action, r.scope]) await expect(row.getByText(text, { exact: true }), `${r.pattern} ${text}`).toBeVisible();
    }
  });

  const adds = [
    { name: 'for all clients', kind: 'Deny', scope: 'For all clients', pick: [] as string[], body: (d: string) => ({ domain: d, kind: 'deny', scope: 'all' }), notice: 'Rule created: Blocked' },
    { name: 'for chosen clients', kind: 'Allow', scope: 'For selected clients', pick: ['Kitchen Tablet'], body: (d: string) => ({ domain: d, kind: 'allow', scope: 'clients', clients: ['c0ffee0000000003'] }), notice: 'Rule created: Allowed' },
  ];
  for (const a of adds) {
    test(`adds a rule ${a.name}, then deletes it`, async ({ page, sent }) => {
      const domain = unique('rule');
      const p = panel(page);
      await p.getByPlaceholder('example.com, *.example.com or /regex/').fill(`  ${domain} `);
      await p.getByLabel('Rule kind').selectOption({ label: a.kind });
      await p.getByLabel('Rule scope').selectOption({ label: a.scope });
      for (const c of a.pick) await p.getByRole('group', { name: 'Clients for the new rule' }).getByLabel(c).check();
      await p.getByRole('button', { name: 'Add rule' }).click();
      await expect(page.getByText(`${a.notice} ${domain}`)).toBeVisible();
      expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([a.body(domain)]);
      await ruleRow(page, domain).getByRole('button', { name: 'Delete rule' }).click();
      await expect(page.getByText('Rule deleted')).toBeVisible();
      await expect(ruleRow(page, domain)).toHaveCount(0);
    });
  }

  const refusals = [
    { name: 'a rule without a kind', pattern: 'kindless.example.org', kind: 'Rule', text: 'choose allow or deny' },
    { name: 'an invalid pattern', pattern: 'bad pattern!', kind: 'Deny', text: null },
  ];
  for (const r of refusals) {
    test(`shows the daemon's text for ${r.name}`, async ({ page, api }) => {
      const expected = r.text ?? (await api('POST', '/api/rules', { domain: r.pattern, kind: 'deny', scope: 'all' })).text.trim();
      const p = panel(page);
      await p.getByPlaceholder('example.com, *.example.com or /regex/').fill(r.pattern);
      await p.getByLabel('Rule kind').selectOption({ label: r.kind });
      await p.getByPlaceholder('example.com, *.example.com or /regex/').press('Enter');
      await expect(p.getByRole('alert')).toHaveText(expected);
    });
  }

  test('"For selected clients" with none ticked keeps "Add rule" disabled', async ({ page }) => {
    const p = panel(page);
    await p.getByPlaceholder('example.com, *.example.com or /regex/').fill('x.example.org');
    await p.getByLabel('Rule scope').selectOption({ label: 'For selected clients' });
    await expect(p.getByRole('button', { name: 'Add rule' })).toBeDisabled();
  });

  test('the scope menu limits a global rule to one client and widens it again', async ({ page, sent, api }) => {
    const domain = unique('scope');
    expect((await api('POST', '/api/rules', { domain, kind: 'deny', scope: 'all' })).status).toBeLessThan(300);
    const row = ruleRow(page, domain);
    await row.getByRole('button', { name: /All clients/ }).click();
    const menu = page.getByRole('menu', { name: `Applies to ${domain}` });
    await menu.getByRole('menuitemcheckbox', { name: /Living Room TV/ }).click();
    await expect(page.getByText('Rule scope updated')).toBeVisible();
    await expect(row.getByText('Living Room TV', { exact: true })).toBeVisible();
    await menu.getByRole('menuitemradio', { name: /All clients/ }).click();
    await expect(menu).toBeHidden();
    const patches = sent.matching('PATCH', /^\/api\/rules\/\d+$/).map(bodyOf);
    expect(patches).toEqual([{ global: false, add: ['c0ffee0000000001'] }, { global: true }]);
    await page.keyboard.press('Escape');
    await removeRule(api, domain);
  });

  test('the search keeps patterns holding its letters in order; the action filter by kind', async ({ page }) => {
    const p = panel(page);
    await p.getByPlaceholder('Search domains...').fill('sfnt');
    await expect(ruleRow(page, 'safe.example.net')).toBeVisible();
    await expect(ruleRow(page, 'social.example.org')).toHaveCount(0);
    await p.getByPlaceholder('Search domains...').fill('');
    await p.getByLabel('Action filter').selectOption({ label: 'Allow' });
    await expect(ruleRow(page, 'safe.example.net')).toBeVisible();
    await expect(ruleRow(page, 'social.example.org')).toHaveCount(0);
  });
});

test.describe('My rules', () => {
  test('a client adds and removes its own rule; network-wide rules cannot be removed', async ({ page, openAs, sent }) => {
    await openAs('client');
    await openTab(page, 'My rules', 'My Device Rules');
    const p = panel(page);
    const global = ruleRow(page, 'social.example.org');
    await expect(global.getByText('Network-wide', { exact: true })).toBeVisible();
    await expect(global.getByRole('button', { name: 'Remove rule' })).toHaveCount(0);
    const domain = unique('mine');
    await p.getByPlaceholder('example.com, *.example.com or /regex/').fill(domain);
    await p.getByRole('button', { name: 'Add rule' }).click();
    await expect(page.getByText(`Rule created: Blocked ${domain}`)).toBeVisible();
    expect(sent.matching('POST', /^\/api\/rules$/).map(bodyOf)).toEqual([{ domain, kind: 'deny', scope: 'self' }]);
    const mine = ruleRow(page, domain);
    await expect(mine.getByText('This device', { exact: true })).toBeVisible();
    await mine.getByRole('button', { name: 'Remove rule' }).click();
    await expect(page.getByText('Rule removed')).toBeVisible();
    await expect(mine).toHaveCount(0);
  });

  test('a pattern the daemon refuses shows its text', async ({ page, openAs, api }) => {
    const refused = await api('POST', '/api/rules', { domain: '/(/', kind: 'deny', scope: 'self' }, 'client');
    expect(refused.status).toBe(400);
    await openAs('client');
    await openTab(page, 'My rules', 'My Device Rules');
    await panel(page).getByPlaceholder('example.com, *.example.com or /regex/').fill('/(/');
    await page.keyboard.press('Enter');
    await expect(panel(page).getByRole('alert')).toHaveText(refused.text.trim());
  });
});
