// Answers of the threat and AI endpoints, as the page reads them.
import type { EngineSettings } from './intelLogic';

export interface IntelSummary {
  open: number;
  auto_blocked: number;
  total_24h: number;
  affected_clients: number;
  mode: string;
  ai_provider: string;
}

export interface ThreatEvent {
  id: number;
  ts: number;
  domain: string;
  client: string;
  kind: string;
  score: number;
  action: string;
  reasons: string[];
  ai_verdict?: string;
  status: string;
}

export interface EventsPage {
  rows: ThreatEvent[];
  total: number;
}

export interface IntelConfig {
  intel: EngineSettings;
  ai: { provider: string; base_url: string; model: string; has_api_key: boolean };
}

export interface Digest {
  headline: string;
  risk_posture: string;
  highlights: string[];
  recommendations: { title: string; description: string; action?: string; domain?: string }[];
  provider: string;
}
