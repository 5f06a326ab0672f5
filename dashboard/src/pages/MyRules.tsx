export { MyRulesPage as MyRules } from './rules/MyRulesPage';
