// One daemon per mode for the whole run, each on its own seeded data
// directory, sharing one set of fakes; AI is configured on the server only. The specs find them in WARDLET_E2E.
import fs from 'node:fs';
import path from 'node:path';
import { startDaemon, startFakes, type DaemonInfo } from './support/daemon';
import { artifacts } from './support/paths';

export default async function globalSetup() {
  // The findings of this run only.
  fs.rmSync(path.join(artifacts, 'axe-contrast.txt'), { force: true });
  const fakes = await startFakes();
  const running = await Promise.all([
    startDaemon({ name: 'standalone', mode: 'standalone', fakes: fakes.fakes, ai: false }),
    startDaemon({ name: 'server', mode: 'server', fakes: fakes.fakes, ai: true, extra: ['-enroll', 'approve'] }),
  ]);
  const byMode: Record<string, DaemonInfo> = {};
  for (const r of running) byMode[r.info.mode] = r.info;
  process.env.WARDLET_E2E = JSON.stringify(byMode);
  return async () => {
    await Promise.all(running.map((r) => r.stop()));
    fakes.stop();
  };
}
