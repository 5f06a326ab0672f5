// The Upstream DNS and Backup & restore pages on the standalone daemon. Only
// loopback entries are ever added, and the start-up list is restored, so no
// query of another spec leaves this machine.
import fs from 'node:fs';
import { bodyOf, expect, test } from './support/fixtures';
import { openTab, panel } from './support/pages';

test.use({ mode: 'standalone' });

test.describe('Upstream DNS', () => {
  test.describe.configure({ mode: 'serial' });

  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Upstream DNS', 'Custom Upstream DNS Servers');
  });

  test.afterEach(async ({ api }) => {
    await api('POST', '/api/upstreams/reset');
  });

  test('shows the start-up list, no system resolvers, and keeps the only entry', async ({ page, daemon, sent }) => {
    expect(sent.matching('GET', /^\/api\/upstreams$/)).toHaveLength(1);
    const p = panel(page);
    await expect(p.locator('code').getByText(daemon.fakes.upstream, { exact: true })).toBeVisible();
    await expect(p.getByText('Primary', { exact: true })).toBeVisible();
    await expect(p.getByText('UDP / TCP', { exact: true })).toBeVisible();
    await expect(p.getByText('No OS system DNS resolvers detected.')).toBeVisible();
    await expect(p.getByRole('button', { name: `Remove ${daemon.fakes.upstream}` })).toHaveAttribute('title', 'At least one upstream is required when no system DNS is detected');
    await expect(p.getByRole('button', { name: 'Reset defaults' })).toHaveCount(0);
  });

  test('adds, moves, edits and removes an entry, sending the whole list each time', async ({ page, daemon, sent }) => {
    const up = daemon.fakes.upstream;
    const p = panel(page);
    const steps = [
      { act: () => p.getByLabel('New upstream server').fill(' 127.0.0.1:9 ').then(() => p.getByRole('button', { name: 'Add server' }).click()), notice: 'Added upstream 127.0.0.1:9', list: [up, '127.0.0.1:9'] },
      { act: () => p.getByRole('button', { name: 'Move 127.0.0.1:9 up' }).click(), notice: 'Updated upstream priority order', list: ['127.0.0.1:9', up] },
      { act: () => p.getByRole('button', { name: 'Move 127.0.0.1:9 down' }).click(), notice: 'Updated upstream priority order', list: [up, '127.0.0.1:9'] },
      {
        act: async () => {
          await p.getByRole('button', { name: 'Edit 127.0.0.1:9' }).click();
          await p.getByRole('textbox', { name: 'Edit 127.0.0.1:9' }).fill('127.0.0.2:9');
          await page.keyboard.press('Enter');
        },
        notice: 'Updated upstream to 127.0.0.2:9',
        list: [up, '127.0.0.2:9'],
      },
      { act: () => p.getByRole('button', { name: 'Remove 127.0.0.2:9' }).click(), notice: 'Removed upstream 127.0.0.2:9', list: [up] },
    ];
    for (const [i, s] of steps.entries()) {
      await s.act();
      await expect(page.getByText(s.notice).first()).toBeVisible();
      await expect.poll(() => sent.matching('PUT', /^\/api\/upstreams$/).length).toBe(i + 1);
      expect(bodyOf(sent.matching('PUT', /^\/api\/upstreams$/)[i]!), s.notice).toEqual({ upstreams: s.list });
    }
  });

  test('a duplicate shows the daemon\'s text and leaves the list', async ({ page, daemon, api }) => {
    const refused = await api('PUT', '/api/upstreams', { upstreams: [daemon.fakes.upstream, daemon.fakes.upstream] });
    expect(refused.status).toBe(400);
    await panel(page).getByLabel('New upstream server').fill(daemon.fakes.upstream);
    await page.keyboard.press('Enter');
    await expect(panel(page).getByRole('alert')).toHaveText(refused.text.trim());
  });

  test('a list changed elsewhere is shown afresh instead of being overwritten', async ({ page, daemon, api, sent }) => {
    expect((await api('PUT', '/api/upstreams', { upstreams: [daemon.fakes.upstream, '127.0.0.3:9'] })).status).toBeLessThan(300);
    await panel(page).getByLabel('New upstream server').fill('127.0.0.4:9');
    await page.keyboard.press('Enter');
    await expect(page.getByText('The upstream list was changed elsewhere; the current list is shown now. Make your change again.')).toBeVisible();
    await expect(panel(page).locator('code').getByText('127.0.0.3:9', { exact: true })).toBeVisible();
    expect(sent.matching('PUT', /^\/api\/upstreams$/)).toHaveLength(0);
    // The list now differs from the start-up one: it can be reset.
    await panel(page).getByRole('button', { name: 'Reset defaults' }).click();
    await expect(page.getByText('Restored default upstream DNS servers')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/upstreams\/reset$/)).toHaveLength(1);
  });
});

test.describe('Backup & restore', () => {
  test.beforeEach(async ({ page, openAs }) => {
    await openAs('admin');
    await openTab(page, 'Backup & restore', 'Backup and restore');
  });

  test('exports the chosen parts under the daemon\'s file name', async ({ page, sent }) => {
    await panel(page).getByLabel('Block lists').uncheck();
    const download = page.waitForEvent('download');
    await panel(page).getByRole('button', { name: /Export Backup/ }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/\.json$/);
    const doc = JSON.parse(fs.readFileSync((await file.path())!, 'utf8'));
    expect(doc.format).toBe('wardlet-export');
    expect(doc.rules.length).toBeGreaterThan(0);
    expect(doc.lists ?? []).toEqual([]);
    expect(sent.matching('GET', /^\/api\/export\?include=rules$/)).toHaveLength(1);
  });

  test('an import is previewed by a dry run, then applied, with its skipped entry', async ({ page, api, sent, daemon }) => {
    const doc = (await api('GET', '/api/export?include=lists,rules')).json();
    const template = doc.rules.find((r: { global: boolean }) => r.global);
    const stamp = Date.now().toString(36);
    doc.rules = [
      { ...template, domain: `imported-${stamp}.example.org` },
      { ...template, domain: 'bad pattern!' },
    ];
    doc.lists = [{ ...doc.lists[0], url: `${daemon.fakes.lists}/seasonal.txt?${stamp}` }];
    const text = JSON.stringify(doc, null, 2);
    const reason = (await api('POST', '/api/rules', { domain: 'bad pattern!', kind: 'deny', scope: 'all' })).text.trim();

    await panel(page).getByLabel('Export file to import').setInputFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    const p = panel(page);
    await expect(p.getByText('(nothing has been changed yet)')).toBeVisible();
    await expect(p.getByText('1 entry skipped')).toBeVisible();
    await expect(p.getByText(`bad pattern!: ${reason}`)).toBeVisible();
    const dry = sent.matching('POST', /^\/api\/import\?dry_run=1$/);
    expect(dry).toHaveLength(1);
    expect(dry[0]!.postData()).toBe(text);
    await p.getByRole('button', { name: 'Apply import' }).click();
    await expect(p.getByText('Import done.')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/import$/)).toHaveLength(1);
    const rules = (await api('GET', '/api/rules')).json() as { id: number; domain: string }[];
    const added = rules.find((r) => r.domain === `imported-${stamp}.example.org`);
    expect(added).toBeTruthy();
    await api('DELETE', `/api/rules/${added!.id}`);
  });

  test('a file that is not JSON is refused before anything is sent', async ({ page, sent }) => {
    await panel(page).getByLabel('Export file to import').setInputFiles({ name: 'notes.json', mimeType: 'application/json', buffer: Buffer.from('not json') });
    await expect(panel(page).getByText('That file is not valid JSON.')).toBeVisible();
    expect(sent.matching('POST', /^\/api\/import/)).toHaveLength(0);
  });
});
