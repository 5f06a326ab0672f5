// The one way the dashboard talks to the daemon that served it.
//
// Every request goes to a relative address with "Content-Type:
// application/json" and, when a token is stored, "Authorization: Bearer
// <token>". Answers:
//   - 2xx with an empty body (202, 204) -> undefined; any other 2xx -> parsed JSON;
//   - anything else -> throws ApiError whose message is the daemon's plain-text
//     body (trimmed), or the status text when the body is empty;
//   - 401 additionally asks for a token with the browser's prompt, at most once
//     per page load; a typed token is stored and the page reloads.
// Errors are never retried here: the query cache decides (see queryClient.ts).

export const TOKEN_KEY = 'wardlet-token';

export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

// What the client needs of the browser, so tests can stand in for it.
export interface ClientEnv {
  fetch: (input: string, init: RequestInit) => Promise<Response>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  prompt: (message: string) => string | null;
  reload: () => void;
  log: (...args: unknown[]) => void;
}

export function browserEnv(): ClientEnv {
  return {
    fetch: (input, init) => window.fetch(input, init),
    storage: window.localStorage,
    prompt: (message) => window.prompt(message),
    reload: () => window.location.reload(),
    log: (...args) => console.log(...args),
  };
}

export function storedToken(storage: ClientEnv['storage']): string {
  try {
    return (storage.getItem(TOKEN_KEY) ?? '').trim();
  } catch {
    return '';
  }
}

export interface ExportedFile {
  bytes: ArrayBuffer;
  fileName: string;
}

export const DEFAULT_EXPORT_NAME = 'wardlet-export.json';

// The value inside filename="..." of a Content-Disposition header.
export function exportFileName(disposition: string | null): string {
  const m = disposition ? /filename="([^"]*)"/.exec(disposition) : null;
  return m && m[1] ? m[1] : DEFAULT_EXPORT_NAME;
}

async function errorOf(res: Response): Promise<ApiError> {
  let text = '';
  try {
    text = (await res.text()).trim();
  } catch {
    // An unreadable body falls back to the status text.
  }
  return new ApiError(res.status, text || res.statusText || `HTTP ${res.status}`);
}

export interface Transport {
  // method, relative path (query included), optional JSON body or raw text.
  call<T>(method: string, path: string, body?: unknown, raw?: boolean): Promise<T>;
  download(path: string): Promise<ExportedFile>;
  headers(): Record<string, string>;
}

export function createTransport(env: ClientEnv): Transport {
  let prompted = false;

  const headers = (json: boolean): Record<string, string> => {
    const h: Record<string, string> = {};
    if (json) h['Content-Type'] = 'application/json';
    const token = storedToken(env.storage);
    if (token) h['Authorization'] = `Bearer ${token}`;
    return h;
  };

  // The 401 prompt: once per page load, however many reads fail at once.
  const askForToken = () => {
    if (prompted) return;
    prompted = true;
    const answer = env.prompt('This server needs an API token');
    const token = (answer ?? '').trim();
    if (!token) return;
    env.storage.setItem(TOKEN_KEY, token);
    env.reload();
  };

  return {
    headers: () => headers(false),
    async call<T>(method: string, path: string, body?: unknown, raw = false): Promise<T> {
      env.log('Fetching URL:', path);
      const init: RequestInit = { method, headers: headers(true) };
      if (body !== undefined) init.body = raw ? String(body) : JSON.stringify(body);
      const res = await env.fetch(path, init);
      if (res.status === 401) askForToken();
      if (res.status < 200 || res.status > 299) throw await errorOf(res);
      const text = await res.text();
      if (!text) return undefined as T;
      return JSON.parse(text) as T;
    },
    async download(path: string): Promise<ExportedFile> {
      env.log('Fetching URL:', path);
      const res = await env.fetch(path, { method: 'GET', headers: headers(false) });
      if (res.status < 200 || res.status > 299) throw await errorOf(res);
      return { bytes: await res.arrayBuffer(), fileName: exportFileName(res.headers.get('Content-Disposition')) };
    },
  };
}
