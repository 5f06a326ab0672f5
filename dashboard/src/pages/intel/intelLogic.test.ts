import { describe, expect, it } from 'vitest';
import {
  aiBody,
  analystLabel,
  eventsParams,
  kindLabel,
  postureTone,
  providerDefaults,
  saveBody,
  scoreTone,
  showsKeyField,
  statusText,
  statusTone,
  testedNotice,
  ENGINE_DEFAULTS,
} from './intelLogic';

describe('labels', () => {
  it.each([
    ['dga', 'DGA / Entropy'],
    ['tunneling', 'DNS Tunneling'],
    ['phishing', 'Phishing / Lookalike'],
    ['beacon', 'C2 Beaconing'],
    ['anomaly', 'Traffic Anomaly'],
    ['other', 'other'],
  ])('kind %s', (k, want) => expect(kindLabel(k)).toBe(want));
  it.each([
    ['openai', 'OPENAI'],
    ['disabled', 'LOCAL ONLY'],
    ['unknown', 'LOCAL ONLY'],
    [undefined, 'LOCAL ONLY'],
  ])('analyst %s', (p, want) => expect(analystLabel(p)).toBe(want));
  it.each([
    ['auto_blocked', 'auto blocked', 'block'],
    ['blocked', 'blocked', 'block'],
    ['allowed', 'allowed', 'allow'],
    ['alert', 'alert', 'neutral'],
  ])('status %s', (a, text, tone) => {
    expect(statusText(a)).toBe(text);
    expect(statusTone(a)).toBe(tone);
  });
});

describe('tones', () => {
  it.each([
    [100, 'block'],
    [85, 'block'],
    [84, 'warning'],
    [70, 'warning'],
    [69, 'accent'],
  ])('score %i', (s, tone) => expect(scoreTone(s)).toBe(tone));
  it.each([
    ['low', 'allow'],
    ['moderate', 'accent'],
    ['elevated', 'warning'],
    ['high', 'block'],
    ['odd', 'neutral'],
  ])('posture %s', (p, tone) => expect(postureTone(p)).toBe(tone));
});

describe('provider form', () => {
  it.each([
    ['disabled', '', '', false],
    ['ollama', 'http://127.0.0.1:11434', 'llama3.2', false],
    ['openai', 'https://api.openai.com', 'gpt-4o-mini', true],
    ['gemini', 'https://generativelanguage.googleapis.com', 'gemini-2.5-flash', true],
    ['anthropic', 'https://api.anthropic.com', 'claude-3-5-haiku-latest', true],
  ])('%s', (p, baseURL, model, key) => {
    expect(providerDefaults(p)).toEqual({ baseURL, model });
    expect(showsKeyField(p)).toBe(key);
  });
  it.each([
    ['blank key left out', '', { provider: 'openai', base_url: 'u', model: 'm' }],
    ['typed key sent', 'sk-1', { provider: 'openai', base_url: 'u', model: 'm', api_key: 'sk-1' }],
  ])('%s', (_n, apiKey, want) => expect(aiBody({ provider: 'openai', baseURL: 'u', model: 'm', apiKey })).toEqual(want));
  it('saves engine and provider', () => {
    expect(saveBody(ENGINE_DEFAULTS, { provider: 'disabled', baseURL: '', model: '', apiKey: '' })).toEqual({
      intel: { mode: 'monitor', threshold: 65, auto_block_threshold: 85, auto_triage: false },
      ai: { provider: 'disabled', base_url: '', model: '' },
    });
  });
  it.each([
    ['gpt-4o-mini', 'Connected to openai (gpt-4o-mini) successfully'],
    ['', 'Connected to openai (default) successfully'],
  ])('test notice for model %j', (model, want) => expect(testedNotice({ provider: 'openai', model })).toBe(want));
});

describe('eventsParams', () => {
  it.each([
    ['search left out when blank', { kind: 'all', status: 'open', search: '   ' }, { kind: 'all', status: 'open', limit: 100 }],
    ['search trimmed', { kind: 'dga', status: 'all', search: ' x.com ' }, { kind: 'dga', status: 'all', search: 'x.com', limit: 100 }],
  ])('%s', (_n, f, want) => expect(eventsParams(f)).toEqual(want));
});
