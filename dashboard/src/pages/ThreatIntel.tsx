export { ThreatIntelPage as ThreatIntel } from './intel/ThreatIntelPage';
