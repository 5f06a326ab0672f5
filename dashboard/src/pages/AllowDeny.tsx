export { RulesPage as AllowDeny } from './rules/RulesPage';
