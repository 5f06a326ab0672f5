import { createContext, useContext } from 'react';
import type { Me } from '../api/types';

// What every page may ask of the shell.
export interface ShellInfo {
  me: Me;
  admin: boolean;
  standalone: boolean;
  // A search handed to the query log (the Overview's "Inspect" buttons);
  // seq changes on every hand-over so the same text can be handed twice.
  handedSearch: { text: string; seq: number } | null;
  // Switches to the query log tab with that search.
  inspectInQueryLog: (search: string) => void;
  openTokenDialog: () => void;
}

export const ShellContext = createContext<ShellInfo | null>(null);

export function useShell(): ShellInfo {
  const s = useContext(ShellContext);
  if (!s) throw new Error('useShell outside the shell');
  return s;
}
