import { describe, expect, it } from 'vitest';
import { hasList, shortCause } from './listError';

describe('list error causes', () => {
  const rows: [string, string][] = [
    ['HTTP 404', 'HTTP 404'],
    ['Get "https://dl.wardlet.dev/lists/default.txt": Failed to connect to dl.wardlet.dev port 443 after 3 ms: Couldn\'t connect to server', 'cannot connect to dl.wardlet.dev'],
    ['Get "https://dl.wardlet.dev/x": Could not resolve host: dl.wardlet.dev', 'cannot resolve dl.wardlet.dev'],
    ['Get "https://lists.example/a": Connection timed out after 10001 milliseconds', 'timed out reaching lists.example'],
    ['Get "https://lists.example/a": SSL certificate problem: unable to get local issuer certificate', 'TLS failure with lists.example'],
    ['Get "https://lists.example/a": body stopped', 'body stopped'],
    ['gravity: database is locked', 'gravity: database is locked'],
  ];
  for (const [error, want] of rows) it(want, () => expect(shortCause(error)).toBe(want));
});

describe('known list addresses', () => {
  const lists = [{ url: 'https://lists.example/hosts.txt' }];
  it('the same address, blanks and case of scheme and host aside', () => {
    expect(hasList(lists, ' HTTPS://Lists.Example/hosts.txt ')).toBe(true);
    expect(hasList(lists, 'https://lists.example/Hosts.txt')).toBe(false);
    expect(hasList([], 'https://lists.example/hosts.txt')).toBe(false);
  });
});
