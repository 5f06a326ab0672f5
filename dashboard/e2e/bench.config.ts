// The dashboard benchmark (bench/dashboard/run): one worker, its own daemon.
import path from 'node:path';
import { defineConfig } from '@playwright/test';
import { artifacts } from './support/paths';

export default defineConfig({
  testDir: './bench',
  testMatch: /.*\.bench\.ts$/,
  outputDir: path.join(artifacts, 'bench-results'),
  workers: 1,
  timeout: 240_000,
  reporter: [['line']],
  use: {
    browserName: 'chromium',
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1280, height: 800 },
    launchOptions: { executablePath: process.env.WARDLET_CHROMIUM ?? '/usr/bin/chromium' },
  },
});
