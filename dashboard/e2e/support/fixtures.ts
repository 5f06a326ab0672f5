// What every browser spec shares: the daemon of the mode under test, signing
// in as an admin or a client, direct API calls, the requests a page sent,
// and the accessibility and screenshot passes.
import AxeBuilder from '@axe-core/playwright';
import { test as base, expect, type Page, type Request } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import type { DaemonInfo } from './daemon';
import { artifacts } from './paths';

export { expect };

export type Role = 'admin' | 'client' | 'nobody';

export function daemons(): Record<'standalone' | 'server', DaemonInfo> {
  const env = process.env.WARDLET_E2E;
  if (!env) throw new Error('WARDLET_E2E is unset: run through playwright.config.ts (its global setup starts the daemons)');
  return JSON.parse(env);
}

export type ApiAnswer = { status: number; text: string; json: () => any };

// Requests to "/api/" a page sent, with their bodies.
export class Sent {
  readonly requests: Request[] = [];
  constructor(page: Page) {
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/api/')) this.requests.push(r);
    });
  }
  // The requests to exactly this path whose query holds exactly these
  // parameters, in any order.
  withParams(method: string, pathname: string, params: Record<string, string>): Request[] {
    return this.requests.filter((r) => {
      const u = new URL(r.url());
      if (r.method() !== method || u.pathname !== pathname) return false;
      const got = [...u.searchParams.entries()].sort();
      return JSON.stringify(got) === JSON.stringify(Object.entries(params).sort());
    });
  }
  // The requests whose method matches and whose path and query match target.
  matching(method: string, target: RegExp): Request[] {
    return this.requests.filter((r) => {
      const u = new URL(r.url());
      return r.method() === method && target.test(u.pathname + u.search);
    });
  }
}

type Fixtures = {
  mode: 'standalone' | 'server';
  daemon: DaemonInfo;
  // Opens the dashboard with the role's token stored, as the companion app does.
  openAs: (role: Role, target?: string) => Promise<void>;
  api: (method: string, target: string, body?: unknown, role?: Role) => Promise<ApiAnswer>;
  sent: Sent;
};

export const test = base.extend<Fixtures>({
  mode: ['server', { option: true }],
  daemon: async ({ mode }, use) => use(daemons()[mode]),
  baseURL: async ({ daemon }, use) => use(daemon.url),
  // Automatic, so it listens before any hook opens a page.
  sent: [async ({ page }, use) => use(new Sent(page)), { auto: true }],
  openAs: async ({ page, daemon }, use) => {
    await use(async (role, target = '/') => {
      const token = role === 'admin' ? daemon.token : role === 'client' ? daemon.clientToken : '';
      // Once per tab: a reload after the page changed the token keeps its choice.
      if (token) {
        await page.addInitScript((t) => {
          if (sessionStorage.getItem('e2e-token-set')) return;
          sessionStorage.setItem('e2e-token-set', '1');
          localStorage.setItem('wardlet-token', t);
        }, token);
      }
      await page.goto(target);
    });
  },
  api: async ({ daemon }, use) => {
    await use(async (method, target, body, role = 'admin') => {
      const token = role === 'admin' ? daemon.token : role === 'client' ? daemon.clientToken : '';
      const res = await fetch(daemon.url + target, {
        method,
        headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return { status: res.status, text, json: () => JSON.parse(text) };
    });
  },
});

// The request's JSON body.
export function bodyOf(r: Request): unknown {
  const t = r.postData();
  return t ? JSON.parse(t) : undefined;
}

const axeReport = path.join(artifacts, 'axe-contrast.txt');

// axe over the page as shown: serious and critical findings fail the test;
// colour contrast is only reported (the colour tokens are fixed).
export async function checkAccessibility(page: Page, label: string) {
  const result = await new AxeBuilder({ page }).analyze();
  const serious = result.violations.filter(
    (v) => v.id !== 'color-contrast' && (v.impact === 'serious' || v.impact === 'critical'),
  );
  const contrast = result.violations.filter((v) => v.id === 'color-contrast');
  if (contrast.length > 0) {
    fs.mkdirSync(artifacts, { recursive: true });
    const lines = contrast.flatMap((v) => v.nodes.map((n) => `${label}: ${n.target.join(' ')}: ${n.failureSummary?.split('\n').pop()?.trim()}`));
    fs.appendFileSync(axeReport, lines.join('\n') + '\n');
  }
  expect(
    serious.map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    label,
  ).toEqual([]);
}

// A picture for people to look at, kept under the build folder.
export async function screenshot(page: Page, name: string) {
  const dir = path.join(artifacts, 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}
