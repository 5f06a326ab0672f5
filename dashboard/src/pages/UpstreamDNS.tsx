export { UpstreamPage as UpstreamDNS } from './upstream/UpstreamPage';
