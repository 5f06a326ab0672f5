export { BlocklistsPage as Blocklists } from './categories/BlocklistsPage';
