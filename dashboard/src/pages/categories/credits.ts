// Where the lists behind the categories and the starter list come from.
export interface Credit {
  name: string;
  url: string;
}

export const CREDITS_URL = 'https://dl.wardlet.dev/lists/CREDITS.md';

export const CATEGORY_SOURCES: readonly Credit[] = [
  { name: 'HaGeZi DNS Blocklists', url: 'https://github.com/hagezi/dns-blocklists' },
  { name: 'The Block List Project', url: 'https://github.com/blocklistproject/Lists' },
];

export const STARTER_SOURCE: Credit = { name: 'StevenBlack/hosts', url: 'https://github.com/StevenBlack/hosts' };
