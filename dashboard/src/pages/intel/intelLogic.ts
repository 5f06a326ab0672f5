// Pure rules of the Threat Intel page: labels, tones, provider defaults and
// the bodies of the settings requests.

import type { Tone } from '../tone';

const KIND_LABELS: Record<string, string> = {
  dga: 'DGA / Entropy',
  tunneling: 'DNS Tunneling',
  phishing: 'Phishing / Lookalike',
  beacon: 'C2 Beaconing',
  anomaly: 'Traffic Anomaly',
};

export const KINDS = Object.keys(KIND_LABELS);

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export interface ProviderChoice {
  value: string;
  label: string;
  baseURL: string;
  model: string;
}

export const PROVIDERS: readonly ProviderChoice[] = [
  { value: 'disabled', label: 'Disabled (Layer 1 local engine only)', baseURL: '', model: '' },
  { value: 'ollama', label: 'Ollama (Local or LAN host — private & free)', baseURL: 'http://127.0.0.1:11434', model: 'llama3.2' },
  { value: 'gemini', label: 'Google Gemini API', baseURL: 'https://generativelanguage.googleapis.com', model: 'gemini-2.5-flash' },
  { value: 'openai', label: 'OpenAI (or OpenAI-compatible)', baseURL: 'https://api.openai.com', model: 'gpt-4o-mini' },
  { value: 'anthropic', label: 'Anthropic Claude API', baseURL: 'https://api.anthropic.com', model: 'claude-3-5-haiku-latest' },
];

export function providerDefaults(provider: string): { baseURL: string; model: string } {
  const p = PROVIDERS.find((x) => x.value === provider);
  return { baseURL: p?.baseURL ?? '', model: p?.model ?? '' };
}

export function analystLabel(provider: string | undefined): string {
  if (!provider || provider === 'disabled' || !PROVIDERS.some((p) => p.value === provider)) return 'LOCAL ONLY';
  return provider.toUpperCase();
}

export function scoreTone(score: number): Tone {
  if (score >= 85) return 'block';
  if (score >= 70) return 'warning';
  return 'accent';
}

export function statusTone(action: string): Tone {
  if (action === 'blocked' || action === 'auto_blocked') return 'block';
  if (action === 'allowed') return 'allow';
  return 'neutral';
}

export function statusText(action: string): string {
  return action.replaceAll('_', ' ');
}

export function isTinted(action: string): boolean {
  return action === 'blocked' || action === 'auto_blocked';
}

export function postureTone(posture: string): Tone {
  switch (posture) {
    case 'low':
      return 'allow';
    case 'moderate':
      return 'accent';
    case 'elevated':
      return 'warning';
    case 'high':
      return 'block';
    default:
      return 'neutral';
  }
}

export interface EngineSettings {
  mode: string;
  threshold: number;
  auto_block_threshold: number;
  auto_triage: boolean;
}

export const ENGINE_DEFAULTS: EngineSettings = { mode: 'monitor', threshold: 65, auto_block_threshold: 85, auto_triage: false };

export interface AIForm {
  provider: string;
  baseURL: string;
  model: string;
  apiKey: string;
}

export interface AIBody {
  provider: string;
  base_url: string;
  model: string;
  api_key?: string;
}

// A blank typed key is left out so the daemon keeps the stored one.
export function aiBody(f: AIForm): AIBody {
  const body: AIBody = { provider: f.provider, base_url: f.baseURL, model: f.model };
  if (f.apiKey !== '') body.api_key = f.apiKey;
  return body;
}

export function saveBody(engine: EngineSettings, f: AIForm): { intel: EngineSettings; ai: AIBody } {
  return { intel: engine, ai: aiBody(f) };
}

export function testedNotice(f: Pick<AIForm, 'provider' | 'model'>): string {
  return `Connected to ${f.provider} (${f.model || 'default'}) successfully`;
}

export interface EventFilter {
  kind: string;
  status: string;
  search: string;
}

export function eventsParams(f: EventFilter): { kind: string; status: string; search?: string; limit: number } {
  const search = f.search.trim();
  return search === '' ? { kind: f.kind, status: f.status, limit: 100 } : { kind: f.kind, status: f.status, search, limit: 100 };
}

export type FindingAction = 'block' | 'allow' | 'dismiss';

export function actionNotice(a: FindingAction): string {
  switch (a) {
    case 'block':
      return 'Domain blocked and alert resolved';
    case 'allow':
      return 'Domain allowlisted and alert resolved';
    case 'dismiss':
      return 'Threat alert dismissed';
  }
}

export function showsKeyField(provider: string): boolean {
  return provider !== 'disabled' && provider !== 'ollama';
}
