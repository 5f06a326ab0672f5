// Wording of the import preview and result, and the export's chosen parts.

export interface ImportResult {
  dry_run: boolean;
  lists: { added: number; existing: number; invalid: string[] };
  rules: { added: number; merged: number; unchanged: number; invalid: { domain: string; error: string }[] };
  clients: { matched: number; created: number };
}

export function summaryLines(r: ImportResult, done: boolean): string[] {
  const w = (dry: string, did: string) => (done ? did : dry);
  return [
    `Block lists: ${r.lists.added} ${w('to add', 'added')}, ${r.lists.existing} already here (left as they are)`,
    `Rules: ${r.rules.added} ${w('to add', 'added')}, ${r.rules.merged} ${w('to widen', 'widened')}, ${r.rules.unchanged} unchanged`,
    `Clients: ${r.clients.matched} matched, ${r.clients.created} ${w('to create', 'created')}`,
  ];
}

export interface Skipped {
  heading: string;
  items: string[];
}

export function skipped(r: ImportResult): Skipped | null {
  const items = [
    ...r.lists.invalid.map((url) => `List ${url}: not an http(s) address`),
    ...r.rules.invalid.map((p) => `${p.domain}: ${p.error}`),
  ];
  if (items.length === 0) return null;
  return { heading: `${items.length} ${items.length === 1 ? 'entry' : 'entries'} skipped`, items };
}

export type ExportPart = 'lists' | 'rules';

export function exportParts(lists: boolean, rules: boolean): ExportPart[] {
  const parts: ExportPart[] = [];
  if (lists) parts.push('lists');
  if (rules) parts.push('rules');
  return parts;
}

export function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}
