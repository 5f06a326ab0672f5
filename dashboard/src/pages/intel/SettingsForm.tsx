import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api } from '../../api/api';
import { key } from '../../api/keys';
import { useChange } from '../useChange';
import { aiBody, ENGINE_DEFAULTS, PROVIDERS, providerDefaults, saveBody, showsKeyField, testedNotice, type AIForm, type EngineSettings } from './intelLogic';
import type { IntelConfig } from './types';

export function useIntelConfig(admin: boolean) {
  return useQuery({
    queryKey: key('intelConfig'),
    queryFn: () => api.intelConfig() as Promise<IntelConfig>,
    enabled: admin,
    // Loaded once per visit of the tab.
    staleTime: Infinity,
    refetchOnMount: 'always',
  });
}

// The engine and provider settings. "Save Settings" stays disabled until the
// settings were read: saving the form's starting values would reset the
// engine and switch the analyst off.
export function SettingsForm({ config }: { config: IntelConfig | undefined }) {
  const qc = useQueryClient();
  const [engine, setEngine] = useState<EngineSettings>(ENGINE_DEFAULTS);
  const [ai, setAI] = useState<AIForm>({ provider: 'disabled', baseURL: '', model: '', apiKey: '' });
  const [hasKey, setHasKey] = useState(false);
  const [filled, setFilled] = useState(false);
  const save = useChange();
  const test = useChange();

  const fill = (c: IntelConfig) => {
    setEngine(c.intel);
    setAI({ provider: c.ai.provider, baseURL: c.ai.base_url, model: c.ai.model, apiKey: '' });
    setHasKey(c.ai.has_api_key);
  };
  useEffect(() => {
    if (config && !filled) {
      fill(config);
      setFilled(true);
    }
  }, [config, filled]);

  const choose = (provider: string) => {
    const d = providerDefaults(provider);
    setAI((f) => ({ ...f, provider, baseURL: d.baseURL, model: d.model }));
  };
  const defaults = providerDefaults(ai.provider);
  const onSave = () =>
    void save.run(() => api.setIntelConfig(saveBody(engine, ai)) as Promise<IntelConfig>, {
      stale: ['intelSummary'],
      success: 'Threat Intelligence & AI settings saved',
      failure: 'Failed to save settings',
      onSuccess: (answer) => {
        qc.setQueryData(key('intelConfig'), answer);
        fill(answer);
      },
    });
  const onTest = () =>
    void test.run(() => api.testAIProvider(aiBody(ai)), {
      success: testedNotice(ai),
      failure: null,
      onError: (m) => test.notify.error(`AI test failed: ${m}`),
    });

  return (
    <div className="intel-settings">
      <fieldset className="settings-layer">
        <legend>Layer 1: Local Threat Engine (Offline, &lt;50µs)</legend>
        <label className="field">
          <span>Enforcement Mode</span>
          <select className="select" value={engine.mode} onChange={(e) => setEngine({ ...engine, mode: e.target.value })}>
            <option value="monitor">Monitor (Alert + 1-click Block/Allow)</option>
            <option value="auto-block">Auto-Block (Block high-confidence threats)</option>
            <option value="off">Off</option>
          </select>
        </label>
        <label className="field">
          <span>Alert Score Threshold: {engine.threshold}</span>
          <input
            type="range"
            min={50}
            max={95}
            value={engine.threshold}
            onChange={(e) => setEngine({ ...engine, threshold: Number(e.target.value) })}
          />
        </label>
        <label className="field">
          <span>Auto-Block Threshold: {engine.auto_block_threshold}</span>
          <input
            type="range"
            min={75}
            max={100}
            value={engine.auto_block_threshold}
            onChange={(e) => setEngine({ ...engine, auto_block_threshold: Number(e.target.value) })}
          />
        </label>
        <label className="field-check">
          <input type="checkbox" checked={engine.auto_triage} onChange={(e) => setEngine({ ...engine, auto_triage: e.target.checked })} />
          <span>Async LLM triage for medium-confidence alerts (max 30/hr)</span>
        </label>
      </fieldset>
      <fieldset className="settings-layer">
        <legend>Layer 2: Optional LLM Analyst</legend>
        <label className="field">
          <span>Provider</span>
          <select className="select" value={ai.provider} onChange={(e) => choose(e.target.value)}>
            {PROVIDERS.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        {ai.provider !== 'disabled' && (
          <>
            <label className="field">
              <span>Base URL</span>
              <input className="text-input" type="text" placeholder={defaults.baseURL} value={ai.baseURL} onChange={(e) => setAI({ ...ai, baseURL: e.target.value })} />
            </label>
            <label className="field">
              <span>Model</span>
              <input className="text-input" type="text" placeholder={defaults.model} value={ai.model} onChange={(e) => setAI({ ...ai, model: e.target.value })} />
            </label>
          </>
        )}
        {showsKeyField(ai.provider) && (
          <label className="field">
            <span>API Key {hasKey && <span className="muted">(saved — leave blank to keep)</span>}</span>
            <input
              className="text-input"
              type="password"
              autoComplete="off"
              placeholder={hasKey ? '••••••••••••' : 'Enter provider API key'}
              value={ai.apiKey}
              onChange={(e) => setAI({ ...ai, apiKey: e.target.value })}
            />
          </label>
        )}
      </fieldset>
      <div className="button-row">
        {ai.provider !== 'disabled' && (
          <button type="button" className="btn-secondary" disabled={test.busy} onClick={onTest}>
            {test.busy ? 'Testing…' : 'Test Connection'}
          </button>
        )}
        <button type="button" className="btn-primary" disabled={!filled || save.busy} onClick={onSave}>
          {save.busy ? 'Saving…' : 'Save Settings'}
        </button>
      </div>
    </div>
  );
}
