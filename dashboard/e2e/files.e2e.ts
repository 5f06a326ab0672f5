// The embedded build as the daemon serves it: the page on every address that
// is no file, "/api/" never falling back to it, and the caching of each file.
import { expect, test } from './support/fixtures';

type Row = { name: string; target: string; role: 'admin' | 'nobody'; status: number; type: RegExp; body: RegExp };

const rows: Row[] = [
  { name: 'the page at the root', target: '/', role: 'nobody', status: 200, type: /^text\/html/, body: /<title>Wardlet<\/title>/ },
  { name: 'the page on a deep link', target: '/query-log/page/3?x=1', role: 'nobody', status: 200, type: /^text\/html/, body: /<title>Wardlet<\/title>/ },
  { name: 'an unknown API path, signed in', target: '/api/no-such-route', role: 'admin', status: 404, type: /^text\/plain/, body: /^not found\n$/ },
  { name: 'an unknown API path below a known one', target: '/api/clients/x/y/z', role: 'admin', status: 404, type: /^text\/plain/, body: /^not found\n$/ },
  { name: 'an unknown API path, signed out', target: '/api/no-such-route', role: 'nobody', status: 401, type: /^text\/plain/, body: /^unauthorized/ },
];

for (const r of rows) {
  test(`answers ${r.name}`, async ({ api }) => {
    const got = await api('GET', r.target, undefined, r.role);
    expect(got.status).toBe(r.status);
    expect(got.text).toMatch(r.body);
  });
}

test('a deep link opens the dashboard in the browser, an unknown API path does not', async ({ page, openAs }) => {
  await openAs('admin', '/some/deep/link');
  await expect(page).toHaveTitle('Wardlet');
  await expect(page.locator('#root')).not.toBeEmpty();
  const res = await page.goto('/api/no-such-route');
  expect(res!.status()).toBe(401); // the browser sends no token by itself
  await expect(page.locator('body')).toHaveText(/unauthorized/);
});

test('index.html is never cached and the hashed assets are immutable', async ({ daemon }) => {
  const index = await fetch(daemon.url + '/', { headers: { 'Accept-Encoding': 'gzip' } });
  expect(index.headers.get('cache-control')).toMatch(/no-cache/);
  const html = await index.text();
  const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]!);
  expect(assets.some((a) => a.endsWith('.js'))).toBe(true);
  expect(assets.some((a) => a.endsWith('.css'))).toBe(true);
  for (const a of assets) {
    const res = await fetch(daemon.url + a, { headers: { 'Accept-Encoding': 'gzip' } });
    expect(res.status, a).toBe(200);
    expect(res.headers.get('cache-control'), a).toMatch(/immutable/);
  }
});
