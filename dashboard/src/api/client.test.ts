import { describe, expect, it, vi } from 'vitest';
import { ApiError, TOKEN_KEY, createTransport, exportFileName, type ClientEnv } from './client';

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}

function env(answer: () => Response, opts: { prompt?: string | null; token?: string } = {}) {
  const storage = memoryStorage(opts.token ? { [TOKEN_KEY]: opts.token } : {});
  const e = {
    fetch: vi.fn<ClientEnv['fetch']>(async () => answer()),
    storage,
    prompt: vi.fn<ClientEnv['prompt']>(() => opts.prompt ?? null),
    reload: vi.fn(),
    log: vi.fn(),
  } satisfies ClientEnv;
  return e;
}

const rejection = (p: Promise<unknown>) =>
  p.then(
    () => {
      throw new Error('resolved');
    },
    (e: unknown) => e as ApiError,
  );

describe('answer handling', () => {
  const cases: {
    name: string;
    res: () => Response;
    prompt?: string | null;
    value?: unknown;
    error?: { status: number; message: string };
    stored?: string | undefined;
    reloads?: number;
    prompts?: number;
  }[] = [
    { name: '200 parses JSON', res: () => new Response('{"a":1}\n', { status: 200 }), value: { a: 1 }, prompts: 0 },
    { name: '204 yields nothing', res: () => new Response(null, { status: 204 }), value: undefined, prompts: 0 },
    { name: '202 empty yields nothing', res: () => new Response('', { status: 202 }), value: undefined, prompts: 0 },
    {
      name: '401 prompts, stores the typed token trimmed and reloads',
      res: () => new Response('unauthorized\n', { status: 401 }),
      prompt: '  wt_abc  ',
      error: { status: 401, message: 'unauthorized' },
      stored: 'wt_abc',
      reloads: 1,
      prompts: 1,
    },
    {
      name: '401 with the prompt cancelled stores nothing',
      res: () => new Response('unauthorized\n', { status: 401 }),
      prompt: null,
      error: { status: 401, message: 'unauthorized' },
      stored: undefined,
      reloads: 0,
      prompts: 1,
    },
    {
      name: '401 with an empty answer stores nothing',
      res: () => new Response('unauthorized\n', { status: 401 }),
      prompt: '   ',
      error: { status: 401, message: 'unauthorized' },
      stored: undefined,
      reloads: 0,
      prompts: 1,
    },
    {
      name: '403 carries the daemon text',
      res: () => new Response('admin token required\n', { status: 403 }),
      error: { status: 403, message: 'admin token required' },
      prompts: 0,
    },
    {
      name: '500 with an empty body falls back to the status text',
      res: () => new Response('', { status: 500, statusText: 'Internal Server Error' }),
      error: { status: 500, message: 'Internal Server Error' },
      prompts: 0,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const e = env(c.res, { prompt: c.prompt ?? null });
      const t = createTransport(e);
      if (c.error) {
        const err = await rejection(t.call('GET', '/api/x'));
        expect(err).toBeInstanceOf(ApiError);
        expect(err.status).toBe(c.error.status);
        expect(err.message).toBe(c.error.message);
      } else {
        expect(await t.call('GET', '/api/x')).toEqual(c.value);
      }
      expect(e.prompt).toHaveBeenCalledTimes(c.prompts ?? 0);
      if ('stored' in c) expect(e.storage.map.get(TOKEN_KEY)).toBe(c.stored);
      if (c.reloads !== undefined) expect(e.reload).toHaveBeenCalledTimes(c.reloads);
    });
  }

  it('asks for the token at most once per page load', async () => {
    const e = env(() => new Response('unauthorized\n', { status: 401 }), { prompt: null });
    const t = createTransport(e);
    await Promise.allSettled([t.call('GET', '/a'), t.call('GET', '/b'), t.call('GET', '/c')]);
    await rejection(t.call('GET', '/d'));
    expect(e.prompt).toHaveBeenCalledTimes(1);
    expect(e.prompt).toHaveBeenCalledWith('This server needs an API token');
  });

  it('sends the JSON content type, the bearer token and the body', async () => {
    const e = env(() => new Response(null, { status: 204 }), { token: ' wt_1 ' });
    await createTransport(e).call('PUT', '/api/blocking', { enabled: false, seconds: 30, self: false });
    expect(e.fetch).toHaveBeenCalledWith('/api/blocking', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer wt_1' },
      body: '{"enabled":false,"seconds":30,"self":false}',
    });
    expect(e.log).toHaveBeenCalledWith('Fetching URL:', '/api/blocking');
  });

  it('sends no Authorization header without a token', async () => {
    const e = env(() => new Response('{}', { status: 200 }));
    await createTransport(e).call('GET', '/api/me');
    expect(e.fetch).toHaveBeenCalledWith('/api/me', { method: 'GET', headers: { 'Content-Type': 'application/json' } });
  });

  it('sends raw text bodies unchanged', async () => {
    const e = env(() => new Response('{}', { status: 200 }));
    await createTransport(e).call('POST', '/api/import', '{ "x" : 1 }', true);
    expect(e.fetch.mock.calls[0]![1]).toMatchObject({ body: '{ "x" : 1 }' });
  });
});

describe('export', () => {
  const names: [string, string | null, string][] = [
    ['the quoted file name', 'attachment; filename="wardlet-2026-01-02.json"', 'wardlet-2026-01-02.json'],
    ['no header', null, 'wardlet-export.json'],
    ['no file name', 'attachment', 'wardlet-export.json'],
    ['an empty file name', 'attachment; filename=""', 'wardlet-export.json'],
  ];
  for (const [name, header, want] of names) {
    it(`file name: ${name}`, () => expect(exportFileName(header)).toBe(want));
  }

  it('never prompts on 401 and fails with the daemon text', async () => {
    const e = env(() => new Response('unauthorized\n', { status: 401 }), { prompt: 'x' });
    const err = await rejection(createTransport(e).download('/api/export?include=rules'));
    expect(err.message).toBe('unauthorized');
    expect(e.prompt).not.toHaveBeenCalled();
  });

  it('yields the bytes and the file name, with only the authorization header', async () => {
    const e = env(
      () => new Response('{"v":1}', { status: 200, headers: { 'Content-Disposition': 'attachment; filename="a.json"' } }),
      { token: 't' },
    );
    const f = await createTransport(e).download('/api/export?include=rules,lists');
    expect(f.fileName).toBe('a.json');
    expect(new TextDecoder().decode(f.bytes)).toBe('{"v":1}');
    expect(e.fetch).toHaveBeenCalledWith('/api/export?include=rules,lists', { method: 'GET', headers: { Authorization: 'Bearer t' } });
  });
});
