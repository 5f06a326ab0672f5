// Every page of the dashboard: the tab that opens it and a text it shows once
// drawn.
import { expect, type Page } from '@playwright/test';

export type PageRow = { tab: string; heading: string; role: 'admin' | 'client' };

export const pages: PageRow[] = [
  { tab: 'Overview', heading: 'Query Traffic Over Time', role: 'admin' },
  { tab: 'Query log', heading: 'Query Inspection Log', role: 'admin' },
  { tab: 'Threat Intel', heading: 'Live Threat Feed', role: 'admin' },
  { tab: 'Clients', heading: 'Client Devices', role: 'admin' },
  { tab: 'Categories', heading: 'Content Categories', role: 'admin' },
  { tab: 'Blocklists', heading: 'Blocklist Subscriptions', role: 'admin' },
  { tab: 'Allow & deny', heading: 'Allow & Deny Rules', role: 'admin' },
  { tab: 'Upstream DNS', heading: 'Custom Upstream DNS Servers', role: 'admin' },
  { tab: 'Backup & restore', heading: 'Backup and restore', role: 'admin' },
  { tab: 'My queries', heading: 'Query Inspection Log', role: 'client' },
  { tab: 'Threat Intel', heading: 'Live Threat Feed', role: 'client' },
  { tab: 'My rules', heading: 'My Device Rules', role: 'client' },
];

// The shown page's own panel.
export function panel(page: Page) {
  return page.getByRole('tabpanel');
}

// Chooses the tab and waits until its page is drawn and its reads settled.
export async function openTab(page: Page, tab: string, heading: string) {
  await page.getByRole('tab', { name: tab, exact: true }).click();
  await expect(panel(page).getByText(heading, { exact: true }).first()).toBeVisible();
  await expect(panel(page).getByText(/^Loading\b/)).toHaveCount(0);
}
