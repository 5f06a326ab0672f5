// The Clients page of a server: the seeded devices and their token states,
// renaming, addresses, tokens, revocation, removal, enrollment requests, and
// the daemon's text for an address it refuses.
import { bodyOf, expect, test } from './support/fixtures';
import { openTab, panel } from './support/pages';

const row = (page: import('@playwright/test').Page, name: string) =>
  panel(page).locator('tbody tr').filter({ has: page.getByLabel(`Name for ${name}`, { exact: true }) });

test.beforeEach(async ({ page, openAs }) => {
  await openAs('admin');
  await openTab(page, 'Clients', 'Client Devices');
});

test('reads the clients and the waiting enrollments', async ({ page, sent }) => {
  await expect.poll(() => sent.matching('GET', /^\/api\/clients$/).length).toBeGreaterThan(0);
  await expect.poll(() => sent.matching('GET', /^\/api\/enrollments$/).length).toBeGreaterThan(0);
  await expect(page.getByLabel('Name for Guest <b>Room</b>', { exact: true })).toHaveValue('Guest <b>Room</b>');
});

const states = [
  { name: "Bob's Phone", state: 'Has token' },
  { name: 'Old Desktop', state: 'Revoked' },
  { name: 'Living Room TV', state: 'No token' },
];
for (const s of states) {
  test(`${s.name} shows "${s.state}"`, async ({ page }) => {
    await expect(row(page, s.name).getByText(s.state, { exact: true })).toBeVisible();
  });
}

test('a discovered client says how to keep it', async ({ page }) => {
  await expect(row(page, '192.168.1.50').getByText('Discovered from DNS traffic. Rename to persist.')).toBeVisible();
});

test('renaming on leaving the field sends the name and notifies', async ({ page, sent, api }) => {
  const field = page.getByLabel('Name for Living Room TV', { exact: true });
  await field.fill('Den TV');
  await field.blur();
  await expect(page.getByText('Client updated')).toBeVisible();
  expect(sent.matching('PATCH', /^\/api\/clients\/c0ffee0000000001$/).map(bodyOf)).toEqual([{ name: 'Den TV' }]);
  expect((await api('PATCH', '/api/clients/c0ffee0000000001', { name: 'Living Room TV' })).status).toBeLessThan(300);
});

test('an address is added on Enter and removed by its chip', async ({ page, sent }) => {
  const r = row(page, 'Alice\'s Laptop');
  await r.getByPlaceholder('+ IP').fill('192.168.1.99');
  await r.getByPlaceholder('+ IP').press('Enter');
  await expect(page.getByText('Client updated')).toBeVisible();
  await r.getByRole('button', { name: 'Remove 192.168.1.99' }).click();
  await expect(r.getByText('192.168.1.99')).toHaveCount(0);
  expect(sent.matching('PATCH', /^\/api\/clients\/c0ffee0000000002$/).map(bodyOf)).toEqual([{ add_ips: ['192.168.1.99'] }, { remove_ips: ['192.168.1.99'] }]);
});

test('an address the daemon refuses shows its text above the table', async ({ page }) => {
  const r = row(page, 'Alice\'s Laptop');
  await r.getByPlaceholder('+ IP').fill('not-an-ip');
  await r.getByPlaceholder('+ IP').press('Enter');
  await expect(panel(page).getByRole('alert')).toHaveText('invalid IP address: not-an-ip');
});

test('a new token is confirmed, shown once, then revoked and allowed again', async ({ page, sent }) => {
  const confirms: string[] = [];
  page.on('dialog', async (d) => {
    confirms.push(d.message());
    await d.accept();
  });
  const r = row(page, 'Kitchen Tablet');
  await r.getByRole('button', { name: 'Token…' }).click();
  const dialog = page.getByRole('dialog', { name: 'New Token for Kitchen Tablet' });
  await expect(dialog.getByRole('textbox')).toHaveValue(/^wt_[0-9a-f]{48}$/);
  expect(sent.matching('POST', /^\/api\/clients\/c0ffee0000000003\/token$/)).toHaveLength(1);
  await dialog.getByRole('button', { name: 'Close modal' }).click();
  await r.getByRole('button', { name: 'Revoke' }).click();
  await expect(page.getByText('Client status changed')).toBeVisible();
  await expect(r.getByText('Revoked', { exact: true })).toBeVisible();
  await r.getByRole('button', { name: 'Allow', exact: true }).click();
  await expect(r.getByText('No token', { exact: true })).toBeVisible();
  // It had no token: nothing would stop working.
  expect(confirms).toEqual([
    'Create a token for Kitchen Tablet?',
    "Revoke Kitchen Tablet's access? It will no longer be able to manage its rules.",
  ]);
  expect(sent.matching('PATCH', /^\/api\/clients\/c0ffee0000000003$/).map(bodyOf)).toEqual([{ revoked: true }, { revoked: false }]);
});

test('removing a client asks first', async ({ page, sent }) => {
  const confirms: string[] = [];
  page.on('dialog', async (d) => {
    confirms.push(d.message());
    await d.accept();
  });
  await page.getByRole('button', { name: 'Remove client 192.168.1.51' }).click();
  await expect(page.getByText('Client removed')).toBeVisible();
  expect(confirms).toEqual(['Remove 192.168.1.51?']);
  expect(sent.matching('DELETE', /^\/api\/clients\/[0-9a-f]+$/)).toHaveLength(1);
});

test('an enrollment request waits for approval and is approved', async ({ page, api, sent }) => {
  const asked = await api('POST', '/api/enroll', { id: 'abcdef0123456789', name: 'New Tablet' }, 'nobody');
  expect(asked.status).toBe(202);
  await expect(panel(page).getByText('New Tablet', { exact: true })).toBeVisible();
  await panel(page).getByRole('button', { name: 'Approve' }).click();
  await expect(page.getByText('Enrollment request approved')).toBeVisible();
  expect(sent.matching('POST', /^\/api\/enrollments\/abcdef0123456789\/approve$/)).toHaveLength(1);
  await expect(panel(page).getByText('Devices Waiting for Approval')).toHaveCount(0);
});
