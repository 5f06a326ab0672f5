export { ClientsPage as Clients } from './clients/ClientsPage';
