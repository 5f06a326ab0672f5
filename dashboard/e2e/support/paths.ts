// Where the built programs and the artifacts are. CTest passes each path; run
// by hand from dashboard/, the dev preset's build is used.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '../../..');
const buildDir = process.env.WARDLET_BUILD_DIR ?? path.join(sourceRoot, 'build/dev');

export const wardletd = process.env.WARDLETD ?? path.join(buildDir, 'daemon/wardletd/wardletd');
export const seedTool = process.env.WARDLET_SEED ?? path.join(buildDir, 'daemon/seed/wardlet-seed');
export const fakesTool = process.env.WARDLET_E2E_FAKES ?? path.join(buildDir, 'daemon/testing/wardlet-e2e-fakes');
// Screenshots, traces and the daemons' logs: kept for a look, never compared.
export const artifacts = process.env.WARDLET_E2E_ARTIFACTS ?? path.join(buildDir, 'dashboard-e2e');
