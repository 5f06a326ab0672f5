// The browser suites: Debian's chromium (Playwright's own download cannot
// work here) against the built wardletd, in en-US and UTC.
import path from 'node:path';
import { defineConfig } from '@playwright/test';
import { artifacts } from './support/paths';

export default defineConfig({
  testDir: '.',
  // Not *.spec.ts: those would be Vitest's.
  testMatch: /.*\.e2e\.ts$/,
  globalSetup: './global-setup.ts',
  outputDir: path.join(artifacts, 'test-results'),
  fullyParallel: false,
  workers: Number(process.env.WARDLET_E2E_WORKERS ?? 4),
  retries: 0,
  timeout: 30_000,
  expect: { timeout: 10_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1280, height: 800 },
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
    launchOptions: { executablePath: process.env.WARDLET_CHROMIUM ?? '/usr/bin/chromium' },
  },
});
