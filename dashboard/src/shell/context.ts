import { createContext, useContext } from 'react';
import type { ClientRef, Me } from '../api/types';

// What every page may ask of the shell.
export interface ShellInfo {
  me: Me;
  admin: boolean;
  standalone: boolean;
  // A search or a client handed to the query log (the Overview's "Inspect"
  // buttons); seq changes on every hand-over so the same one can be handed twice.
  handedSearch: { text: string; client: ClientRef | null; seq: number } | null;
  // Switches to the query log tab with that search.
  inspectInQueryLog: (search: string) => void;
  // Switches to the query log tab showing only that client's queries.
  inspectClientQueries: (client: ClientRef) => void;
  openTokenDialog: () => void;
}

export const ShellContext = createContext<ShellInfo | null>(null);

export function useShell(): ShellInfo {
  const s = useContext(ShellContext);
  if (!s) throw new Error('useShell outside the shell');
  return s;
}
