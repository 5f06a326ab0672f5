import { KeyRound, Moon, ShieldCheck, Sun } from 'lucide-react';
import type { Me } from '../api/types';
import { Protection } from './Protection';
import type { Scheme } from './theme';

export function modeBadge(admin: boolean, standalone: boolean): string {
  if (!admin) return 'Client Mode';
  return standalone ? 'Standalone' : 'Server Console';
}

export interface HeaderProps {
  me: Me;
  admin: boolean;
  standalone: boolean;
  scheme: Scheme;
  onToggleTheme: () => void;
  onTokenSettings: () => void;
}

export function Header({ me, admin, standalone, scheme, onToggleTheme, onTokenSettings }: HeaderProps) {
  return (
    <header className="app-header">
      <div className="brand">
        <span className="brand-logo" aria-hidden="true">
          <ShieldCheck size={22} />
        </span>
        <div className="brand-text">
          <h1 className="brand-name">Wardlet</h1>
          <span className="mode-badge">{modeBadge(admin, standalone)}</span>
        </div>
      </div>
      <div className="header-actions">
        <Protection admin={admin} />
        {!admin && me.client ? (
          <span className="client-tag" title={`Client ID: ${me.client.id}`}>
            {me.client.name}
          </span>
        ) : null}
        <button
          type="button"
          className="btn-icon header-btn"
          title={`Switch to ${scheme === 'dark' ? 'Light' : 'Dark'} Mode`}
          aria-label="Toggle color theme"
          onClick={onToggleTheme}
        >
          {scheme === 'dark' ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
        </button>
        <button type="button" className="btn-icon header-btn" aria-label="API Token Settings" title="API Token Settings" onClick={onTokenSettings}>
          <KeyRound size={18} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
