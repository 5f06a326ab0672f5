// Starts the built wardletd the way a user runs it, on free loopback ports,
// over a seeded temporary data directory, with its peers (list server, AI
// provider, upstream resolver) from the fakes helper.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { artifacts, fakesTool, seedTool, wardletd } from './paths';

export type Fakes = { lists: string; catalog: string; ai: string; upstream: string };

// What a spec needs to reach one daemon; passed to the workers as JSON.
export type DaemonInfo = {
  name: string;
  mode: 'standalone' | 'server';
  ai: boolean;
  url: string;
  dnsPort: number;
  token: string;
  clientToken: string;
  clientId: string;
  revokedClientId: string;
  dataDir: string;
  fakes: Fakes;
};

export type Running = { info: DaemonInfo; stop: () => Promise<void> };

function firstLine(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout! });
    rl.once('line', (l) => {
      rl.close();
      resolve(l);
    });
    child.once('exit', (code) => reject(new Error(`${child.spawnfile} exited (${code}) before it was ready`)));
  });
}

// A port free for both TCP and UDP on 127.0.0.1 (the DNS listener takes both).
async function freePort(): Promise<number> {
  for (;;) {
    const port = await new Promise<number>((resolve, reject) => {
      const srv = net.createServer();
      srv.once('error', reject);
      srv.listen(0, '127.0.0.1', () => {
        const p = (srv.address() as net.AddressInfo).port;
        srv.close(() => resolve(p));
      });
    });
    const udpFree = await new Promise<boolean>((resolve) => {
      const s = dgram.createSocket('udp4');
      s.once('error', () => resolve(false));
      s.bind(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (udpFree) return port;
  }
}

function waitForLog(child: ChildProcess, log: fs.WriteStream, pattern: RegExp, ms: number): Promise<RegExpMatchArray> {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stderr! });
    const timer = setTimeout(() => reject(new Error(`wardletd did not log ${pattern} within ${ms} ms`)), ms);
    let done = false;
    rl.on('line', (l) => {
      log.write(l + '\n');
      const m = done ? null : l.match(pattern);
      if (m) {
        done = true;
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      if (!done) reject(new Error(`wardletd exited (${code}); see ${log.path}`));
    });
  });
}

export async function startFakes(): Promise<{ fakes: Fakes; stop: () => void }> {
  const child = spawn(fakesTool, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const fakes = JSON.parse(await firstLine(child)) as Fakes;
  // Closing its standard input ends it.
  return { fakes, stop: () => child.stdin!.end() };
}

// ai: whether the data directory names the fake AI provider (else AI is off).
export type DaemonOptions = { name: string; mode: 'standalone' | 'server'; fakes: Fakes; ai: boolean; extra?: string[] };

export async function startDaemon(o: DaemonOptions): Promise<Running> {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `wardlet-e2e-${o.name}-`));
  const dataDir = path.join(tmp, 'data');
  const root = path.join(tmp, 'root');
  fs.mkdirSync(root);
  const seeded = JSON.parse(
    execFileSync(seedTool, ['-data', dataDir, '-seed', '16', '-list-base', o.fakes.lists, ...(o.ai ? ['-ai-url', o.fakes.ai] : [])], {
      encoding: 'utf8',
    }),
  );
  const dnsPort = await freePort();
  const apiPort = await freePort();
  fs.mkdirSync(artifacts, { recursive: true });
  const log = fs.createWriteStream(path.join(artifacts, `wardletd-${o.name}.log`));
  const child = spawn(
    wardletd,
    [
      '-data', dataDir,
      '-config', path.join(tmp, 'config.json'),
      '-dns', `127.0.0.1:${dnsPort}`,
      '-http', `127.0.0.1:${apiPort}`,
      '-upstream', o.fakes.upstream,
      '-mode', o.mode,
      `-category-catalog-url=${o.fakes.catalog}`,
      '-pf=false', '-sysdns=false',
      ...(o.extra ?? []),
    ],
    {
      // An empty system root: no resolv.conf, so no system resolver is used.
      env: { PATH: '/usr/bin:/bin', WARDLET_SYSTEM_ROOT: root, ASAN_OPTIONS: 'detect_leaks=0' },
      stdio: ['ignore', 'ignore', 'pipe'],
    },
  );
  await waitForLog(child, log, /dashboard on http:\/\/127\.0\.0\.1:\d+ \(mode=(\w+)\)/, 60_000);
  const url = `http://127.0.0.1:${apiPort}`;
  // The API listens just after that line.
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(`${url}/healthz`)).ok) break;
    } catch (e) {
      if (i > 500) throw e;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  const token = fs.readFileSync(path.join(dataDir, 'api-token'), 'utf8').trim();
  const info: DaemonInfo = {
    name: o.name,
    mode: o.mode,
    ai: o.ai,
    url,
    dnsPort,
    token,
    clientToken: seeded.client_token,
    clientId: seeded.client_id,
    revokedClientId: seeded.revoked_client_id,
    dataDir,
    fakes: o.fakes,
  };
  const stop = async () => {
    if (child.exitCode === null) {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    }
    log.end();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  return { info, stop };
}
