// The frame around the pages: who is signed in, tabs by role and mode, the
// token prompt and dialog, protection pauses, themes and embed themes.
import { bodyOf, expect, screenshot, test } from './support/fixtures';

const adminTabs = ['Overview', 'Query log', 'Threat Intel', 'Clients', 'Categories', 'Blocklists', 'Allow & deny', 'Upstream DNS', 'Backup & restore'];

const who = [
  { name: 'an admin of a server', mode: 'server', role: 'admin', badge: 'Server Console', tabs: adminTabs },
  { name: 'an admin of a standalone daemon', mode: 'standalone', role: 'admin', badge: 'Standalone', tabs: adminTabs.filter((t) => t !== 'Clients') },
  { name: 'a client', mode: 'server', role: 'client', badge: 'Client Mode', tabs: ['My queries', 'Threat Intel', 'My rules'] },
] as const;

for (const w of who) {
  test.describe(w.name, () => {
    test.use({ mode: w.mode });
    test('sees its badge and its tabs in order', async ({ page, openAs }) => {
      await openAs(w.role);
      await expect(page.getByText(w.badge, { exact: true })).toBeVisible();
      await expect(page.getByRole('tab')).toHaveText([...w.tabs]);
      await expect(page.getByRole('tab', { name: w.tabs[0] })).toHaveAttribute('aria-selected', 'true');
    });
  });
}

test('a client sees its own name, and its pause is for this device only', async ({ page, openAs, sent }) => {
  await openAs('client');
  await expect(page.getByTitle(/^Client ID: /)).toHaveText("Bob's Phone");
  await page.getByRole('button', { name: 'Pause', exact: true }).click();
  await expect(page.getByText('Protection paused (5 minutes) for this device')).toBeVisible();
  const put = sent.matching('PUT', /^\/api\/blocking$/);
  expect(put.map(bodyOf)).toEqual([{ enabled: false, seconds: 300, self: true }]);
  expect(sent.matching('GET', /^\/api\/blocking\?self=1$/).length).toBeGreaterThan(0);
  await page.getByRole('button', { name: 'Resume Now' }).click();
  await expect(page.getByText('Protection resumed for this device')).toBeVisible();
  expect(sent.matching('PUT', /^\/api\/blocking$/).map(bodyOf)[1]).toEqual({ enabled: true, seconds: 0, self: true });
});

test.describe('protection', () => {
  test.use({ mode: 'standalone' });
  test('pausing for an hour counts down in mm:ss, resuming notifies', async ({ page, openAs, sent }) => {
    await page.clock.install({ time: Date.now() });
    await openAs('admin');
    await expect(page.getByTitle('DNS filtering active')).toHaveText('Protected');
    await page.getByLabel('Pause duration').selectOption({ label: '1 hour' });
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    await expect(page.getByText('Protection paused (1 hour) for all devices')).toBeVisible();
    expect(sent.matching('PUT', /^\/api\/blocking$/).map(bodyOf)).toEqual([{ enabled: false, seconds: 3600, self: false }]);
    await expect(page.getByTitle('DNS filtering paused')).toHaveText(/^Paused \((60:00|59:5\d)\)$/);
    await page.clock.fastForward('25:00');
    await expect(page.getByTitle('DNS filtering paused')).toHaveText(/^Paused \((35:00|34:5\d)\)$/);
    await page.getByRole('button', { name: 'Resume Now' }).click();
    await expect(page.getByText('Protection resumed for all devices')).toBeVisible();
    await expect(page.getByTitle('DNS filtering active')).toHaveText('Protected');
  });

  test('"Until I resume" sends 0 seconds and shows no countdown', async ({ page, openAs, sent }) => {
    await openAs('admin');
    await page.getByLabel('Pause duration').selectOption({ label: 'Until I resume' });
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    await expect(page.getByText('Protection paused (Until I resume) for all devices')).toBeVisible();
    await expect(page.getByTitle('DNS filtering paused')).toHaveText('Paused');
    expect(sent.matching('PUT', /^\/api\/blocking$/).map(bodyOf)).toEqual([{ enabled: false, seconds: 0, self: false }]);
    await page.getByRole('button', { name: 'Resume Now' }).click();
    await expect(page.getByTitle('DNS filtering active')).toHaveText('Protected');
  });
});

test.describe('the token', () => {
  test('the first visit asks for it once, stores it trimmed and reloads signed in', async ({ page }) => {
    const daemon = JSON.parse(process.env.WARDLET_E2E!).server;
    const prompts: string[] = [];
    page.on('dialog', async (d) => {
      prompts.push(d.message());
      await d.accept(`  ${daemon.token}  `);
    });
    await page.goto('/');
    await expect(page.getByText('Server Console', { exact: true })).toBeVisible();
    expect(prompts).toEqual(['This server needs an API token']);
    expect(await page.evaluate(() => localStorage.getItem('wardlet-token'))).toBe(daemon.token);
  });

  test('a cancelled prompt stores nothing, is not asked again and leaves the start screen', async ({ page }) => {
    await page.clock.install({ time: Date.now() });
    const prompts: string[] = [];
    page.on('dialog', async (d) => {
      prompts.push(d.message());
      await d.dismiss();
    });
    await page.goto('/');
    await expect(page.getByText('Unable to connect to Wardlet DNS daemon.')).toBeVisible();
    await page.clock.fastForward('00:30');
    expect(prompts).toEqual(['This server needs an API token']);
    expect(await page.evaluate(() => localStorage.getItem('wardlet-token'))).toBeNull();
    await page.getByRole('button', { name: 'Configure API Token' }).click();
    await expect(page.getByRole('dialog', { name: 'API Authentication Token' })).toBeVisible();
  });

  test('the dialog saves a token, and signs out', async ({ page, openAs, daemon }) => {
    await openAs('admin');
    await page.getByRole('button', { name: 'API Token Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'API Authentication Token' });
    await expect(dialog.getByPlaceholder('Paste token here…')).toHaveValue(daemon.token);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog).toBeHidden();

    await page.getByRole('button', { name: 'API Token Settings' }).click();
    await dialog.getByPlaceholder('Paste token here…').fill(` ${daemon.clientToken} `);
    // The notice lives 300 ms before the reload: the reload is what is checked.
    await dialog.getByRole('button', { name: 'Save & Apply' }).click();
    await expect(page.getByText('Client Mode', { exact: true })).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem('wardlet-token'))).toBe(daemon.clientToken);

    const prompts: string[] = [];
    page.on('dialog', async (d) => {
      prompts.push(d.message());
      await d.dismiss();
    });
    await page.getByRole('button', { name: 'API Token Settings' }).click();
    await dialog.getByRole('button', { name: 'Clear Token (Sign Out)' }).click();
    await expect(page.getByText('Unable to connect to Wardlet DNS daemon.')).toBeVisible();
    expect(prompts).toEqual(['This server needs an API token']);
    expect(await page.evaluate(() => localStorage.getItem('wardlet-token'))).toBeNull();
  });
});

test.describe('colour themes', () => {
  test('follows the system until toggled, then keeps the choice', async ({ page, openAs }) => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await openAs('admin');
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
    await page.getByRole('button', { name: 'Toggle color theme' }).click();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    expect(await page.evaluate(() => localStorage.getItem('app-theme'))).toBe('light');
    await page.reload();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await expect(page.getByRole('button', { name: 'Toggle color theme' })).toHaveAttribute('title', 'Switch to Dark Mode');
  });

  for (const theme of ['aurora', 'sunset', 'neon', 'graphite']) {
    test(`the embed theme ${theme} is dark, stores nothing, and the toggle drops it`, async ({ page, openAs }) => {
      await openAs('admin', `/?embedTheme=${theme}`);
      const html = page.locator('html');
      await expect(html).toHaveAttribute('data-embed-theme', theme);
      await expect(html).toHaveAttribute('data-theme', 'dark');
      expect(await page.evaluate(() => localStorage.getItem('app-theme'))).toBeNull();
      // A host page behind the web view: the embed theme lets it show through.
      await page.evaluate(() => (document.documentElement.style.background = 'linear-gradient(135deg, #1e3a8a, #9d174d)'));
      await screenshot(page, `embed-${theme}`);
      await page.getByRole('button', { name: 'Toggle color theme' }).click();
      await expect(html).not.toHaveAttribute('data-embed-theme', /.*/);
      await expect(html).toHaveAttribute('data-theme', 'light');
      expect(await page.evaluate(() => localStorage.getItem('app-theme'))).toBe('light');
    });
  }

  test('a window message sets an embed theme; an unknown theme or type changes nothing', async ({ page, openAs }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await openAs('admin');
    const html = page.locator('html');
    await expect(html).toHaveAttribute('data-theme', 'light');
    const post = (m: unknown) => page.evaluate((msg) => window.postMessage(msg, '*'), m);
    await post({ type: 'wardlet-theme', theme: 'plasma' });
    await post({ type: 'other', theme: 'neon' });
    // A message is a task of its own: one timer later both were handled.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await expect(html).not.toHaveAttribute('data-embed-theme', /.*/);
    await expect(html).toHaveAttribute('data-theme', 'light');
    await post({ type: 'wardlet-theme', theme: 'sunset' });
    await expect(html).toHaveAttribute('data-embed-theme', 'sunset');
    await expect(html).toHaveAttribute('data-theme', 'dark');
    // The scheme stored before the embed theme came stays as it was.
    expect(await page.evaluate(() => localStorage.getItem('app-theme'))).toBe('light');
  });

  test('an unknown embedTheme is ignored', async ({ page, openAs }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await openAs('admin', '/?embedTheme=plasma');
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await expect(page.locator('html')).not.toHaveAttribute('data-embed-theme', /.*/);
  });
});
