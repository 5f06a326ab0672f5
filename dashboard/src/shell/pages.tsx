import type { ComponentType } from 'react';
import type { TabId } from './tabs';
import { Overview } from '../pages/Overview';
import { QueryLog } from '../pages/QueryLog';
import { ThreatIntel } from '../pages/ThreatIntel';
import { Clients } from '../pages/Clients';
import { Categories } from '../pages/Categories';
import { Blocklists } from '../pages/Blocklists';
import { AllowDeny } from '../pages/AllowDeny';
import { MyRules } from '../pages/MyRules';
import { UpstreamDNS } from '../pages/UpstreamDNS';
import { Backup } from '../pages/Backup';

// One component per tab; the shell mounts only the selected one, so leaving a
// tab drops its state and stops its polls.
export const PAGES: Record<TabId, ComponentType> = {
  Overview,
  'Query log': QueryLog,
  'My queries': QueryLog,
  'Threat Intel': ThreatIntel,
  Clients,
  Categories,
  Blocklists,
  'Allow & deny': AllowDeny,
  'My rules': MyRules,
  'Upstream DNS': UpstreamDNS,
  'Backup & restore': Backup,
};
