import { describe, expect, it } from 'vitest';
import { lastActive, offersRevoke, pendingName, renameTo, tokenState } from './clientLogic';

describe('tokenState', () => {
  it.each([
    ['revoked wins', { enrolled: true, revoked: true }, 'Revoked', 'block', false],
    ['enrolled', { enrolled: true, revoked: false }, 'Has token', 'allow', true],
    ['no token', { enrolled: false, revoked: false }, 'No token', 'neutral', false],
  ])('%s', (_n, c, text, tone, revoke) => {
    expect(tokenState(c)).toEqual({ text, tone });
    expect(offersRevoke(c)).toBe(revoke);
  });
});

describe('renameTo', () => {
  it.each([
    ['blank sends nothing', 'tv', '   ', null],
    ['unchanged sends nothing', 'tv', 'tv', null],
    ['sent as typed', 'tv', ' Living room ', ' Living room '],
  ])('%s', (_n, stored, typed, want) => expect(renameTo(stored, typed)).toBe(want));
});

describe('wording', () => {
  it.each([
    [{ id: 'abc', name: '' }, 'abc'],
    [{ id: 'abc', name: 'mac' }, 'mac'],
  ])('pending %j', (p, want) => expect(pendingName(p)).toBe(want));
  it('never seen', () => expect(lastActive(0)).toBe('Never'));
});
