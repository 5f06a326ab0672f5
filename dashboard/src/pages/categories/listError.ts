// A list download's error as a row has room for: the short cause ("HTTP 404",
// "cannot connect to dl.wardlet.dev"); the full text goes in the tooltip.
// The daemon's transport errors read `Get "<url>": <curl's text>`.

function hostOf(text: string): string {
  const url = /Get "([^"]+)"/.exec(text)?.[1];
  if (!url) return '';
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

export function shortCause(error: string): string {
  const text = error.trim();
  const host = hostOf(text);
  const named = (what: string, h = host) => (h ? `${what} ${h}` : what);
  const http = /\bHTTP (\d{3})\b/.exec(text);
  if (http) return `HTTP ${http[1]}`;
  const resolve = /Could not resolve (?:host|proxy): (\S+)/i.exec(text);
  if (resolve) return `cannot resolve ${resolve[1]}`;
  const connect = /Failed to connect to (\S+?)(?: port|:|\s|$)/i.exec(text);
  if (connect || /couldn't connect|connection refused/i.test(text)) return named('cannot connect to', connect?.[1] ?? host);
  if (/timed? ?out/i.test(text)) return named('timed out reaching');
  if (/SSL|TLS|certificate/i.test(text)) return named('TLS failure with');
  // Anything else: its own words, without the request it came from.
  return text.replace(/^Get "[^"]*":\s*/, '');
}

// Whether the address names a list already there: the daemon keeps addresses
// with the scheme and host in lower case, as the URL parser writes them.
export function hasList(lists: readonly { url: string }[], address: string): boolean {
  const canon = (u: string) => {
    try {
      return new URL(u.trim()).href;
    } catch {
      return u.trim();
    }
  };
  const want = canon(address);
  return lists.some((l) => canon(l.url) === want);
}
