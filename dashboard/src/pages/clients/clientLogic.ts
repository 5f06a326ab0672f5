// Pure rules of the Clients page.

import type { Tone } from '../tone';

export interface ClientRow {
  id: string;
  name: string;
  auto: boolean;
  last_seen: number;
  ips: string[];
  enrolled: boolean;
  revoked: boolean;
}

export interface PendingRow {
  id: string;
  name: string;
  ip: string;
  at: number;
}

export function tokenState(c: Pick<ClientRow, 'enrolled' | 'revoked'>): { text: string; tone: Tone } {
  if (c.revoked) return { text: 'Revoked', tone: 'block' };
  if (c.enrolled) return { text: 'Has token', tone: 'allow' };
  return { text: 'No token', tone: 'neutral' };
}

// The name to send when the field loses focus, or null to send nothing.
export function renameTo(stored: string, typed: string): string | null {
  return typed.trim() !== '' && typed !== stored ? typed : null;
}

export function pendingName(p: Pick<PendingRow, 'id' | 'name'>): string {
  return p.name === '' ? p.id : p.name;
}

export function offersRevoke(c: Pick<ClientRow, 'enrolled' | 'revoked'>): boolean {
  return c.enrolled && !c.revoked;
}

export function lastActive(seconds: number): string {
  return seconds === 0 ? 'Never' : new Date(seconds * 1000).toLocaleString();
}

// The confirmation before a token is issued: only a client that holds one
// has a token that would stop working.
export function tokenQuestion(c: Pick<ClientRow, 'name' | 'enrolled'>): string {
  return c.enrolled
    ? `Create a new token for ${c.name}? The current token will stop working.`
    : `Create a token for ${c.name}?`;
}
